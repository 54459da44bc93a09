#include "engine/fetching/ahead_fetch.h"

#include <algorithm>
#include <array>
#include <memory>

#include "engine/fetching/request.h"
#include "engine/payload/kept_payload.h"
#include "engine/payload/payload.h"
#include "engine/state/run_state.h"

namespace gatehouse {

struct TAheadFetcher::TRequest {
  TAheadFetcher* owner = nullptr;
  AheadPayload payload;
  TCurlHandle handle;
  TCurlList headers;
  TKeptPayload kept;
  bool fresh = false;  // the payload began here, from its first byte
  bool noValidator = false;
  std::array<char, CURL_ERROR_SIZE> error{};
};

// Decodes one payload's kept bytes on a thread of its own as its request brings them, into the kept
// output with its marks, exactly as the writer would go on from an earlier run's bytes.
struct TAheadFetcher::TFollower {
  TPayload payload;
  std::atomic<bool> stop{false};
  bool done = false;  // guarded by the fetcher's lock
  std::thread thread;
};

TAheadFetcher::TAheadFetcher(const TRunState& run, std::size_t slots, std::int64_t rate, TRateLimit& limit,
                             std::atomic<std::int64_t>& received)
    : FRun(run), FSlots(slots), FRate(rate), FLimit(limit), FReceived(received) {
  if (FSlots == 0) return;
  FMulti.reset(curl_multi_init());
  if (FMulti) FThread = std::thread([this] { Work(); });
}

TAheadFetcher::~TAheadFetcher() {
  if (!FThread.joinable()) return;
  {
    const std::lock_guard lock(FLock);
    FStopping = true;
    for (auto& [index, follower] : FFollowers) follower->stop = true;
  }
  FChanged.notify_all();
  curl_multi_wakeup(FMulti.get());
  FThread.join();
  // The followers leave what they decoded, with its marks, for the next run.
  for (auto& [index, follower] : FFollowers) follower->thread.join();
}

AheadProgress TAheadFetcher::Progress(std::size_t index) const {
  AheadProgress progress = FBegun.at(index);
  // A payload decoded here is the follower's until it is done.
  progress.decodes = FFollowers.contains(index);
  if (Following(index)) progress.ended = false;
  return progress;
}

bool TAheadFetcher::Following(std::size_t index) const {
  const auto found = FFollowers.find(index);
  return found != FFollowers.end() && !found->second->done;
}

void TAheadFetcher::Follow(const AheadPayload& payload) {
  auto follower = std::make_unique<TFollower>();
  follower->payload.SetRoot(FRun.launcherFolder);
  follower->payload.SetChecksSha256(FRun.ChecksSignatures());
  TFollower& started = *follower;
  {
    const std::lock_guard lock(FLock);
    if (FFollowers.contains(payload.index)) return;  // each payload is fetched once
    // One made while the fetcher ends is stopped from the start: the destructor has already told
    // the others.
    started.stop = FStopping || FRun.StopRequested();
    FFollowers[payload.index] = std::move(follower);
  }
  started.thread = std::thread([this, &started, payload] {
    try {
      Decode(started, payload);
    } catch (...) {
      started.payload.Discard();  // the writer decodes what is missing itself
    }
    {
      const std::lock_guard lock(FLock);
      started.done = true;
    }
    FChanged.notify_all();
  });
}

void TAheadFetcher::Decode(TFollower& follower, const AheadPayload& payload) {
  TPayload& decoding = follower.payload;
  TKeptPayload& kept = decoding.Kept();
  // The request has kept bytes, its head first, before it asks for a follower.
  if (!kept.Find(payload.target, payload.entry, payload.index)) return;
  kept.RestartMarks(std::nullopt);
  if (decoding.Open(payload.entry, payload.index, payload.target) != 0) {
    kept.Close();
    return;
  }
  // Whatever stops the decoding (bad data, a payload longer than stated, a full disk) only ends it
  // here: the marks so far stay, and the writer decodes the rest itself and tells what went wrong.
  const auto feed = [&](const char* data, std::size_t size) {
    while (size > 0) {
      std::size_t taken = 0;
      const int result = decoding.Feed(data, size, taken);
      data += taken;
      size -= taken;
      if (result == BZ_STREAM_END && decoding.CompressedIn() < payload.entry.size)
        decoding.NextStream();  // pbzip2 writes one stream per block
      else if (result != BZ_OK || !decoding.Overrun().empty())
        return false;
    }
    return !follower.stop && !FRun.StopRequested();
  };
  std::int64_t fed = 0;
  for (;;) {
    AheadProgress progress;
    {
      std::unique_lock lock(FLock);
      FChanged.wait(lock, [&] {
        const AheadProgress& now = FBegun[payload.index];
        return follower.stop || now.ended || now.kept > fed;
      });
      progress = FBegun[payload.index];
    }
    if (follower.stop || FRun.StopRequested()) break;
    if (progress.kept > fed) {
      kept.Grow(progress.kept);
      if (!kept.Replay(feed, fed)) break;
      fed = progress.kept;
    }
    if (progress.ended) break;
  }
  decoding.Leave();  // the blocks that arrived whole are decoded and marked
  kept.Close();
}

void TAheadFetcher::Want(std::vector<AheadPayload> payloads) {
  if (!FThread.joinable()) return;
  {
    const std::lock_guard lock(FLock);
    // The writer is past those: their connections are free again.
    std::erase_if(FReserved,
                  [&](std::size_t index) { return payloads.empty() || index < payloads.front().index; });
    FWanted = std::move(payloads);
  }
  curl_multi_wakeup(FMulti.get());
}

std::optional<AheadProgress> TAheadFetcher::Await(std::size_t index, std::int64_t beyond,
                                                  std::chrono::milliseconds wait) {
  if (!FThread.joinable()) return std::nullopt;
  std::unique_lock lock(FLock);
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (FBegun.contains(index)) {
      const AheadProgress progress = Progress(index);
      if (progress.ended && progress.kept == 0) return std::nullopt;
      if (progress.kept > beyond || progress.ended) return progress;
      if (FChanged.wait_until(lock, until) == std::cv_status::timeout) return Progress(index);
      continue;
    }
    const bool wanted = std::any_of(FWanted.begin(), FWanted.end(),
                                    [index](const AheadPayload& payload) { return payload.index == index; });
    if (FEnded || FNoValidator || !wanted) return std::nullopt;
    if (FChanged.wait_until(lock, until) == std::cv_status::timeout) return AheadProgress{};
  }
}

void TAheadFetcher::Drop(std::size_t index) {
  if (!FThread.joinable()) return;
  std::unique_lock lock(FLock);
  if (FEnded) return;
  FDropping = index;
  if (const auto found = FFollowers.find(index); found != FFollowers.end()) found->second->stop = true;
  FChanged.notify_all();
  curl_multi_wakeup(FMulti.get());
  FChanged.wait(lock, [this, index] { return (!FDropping || FEnded) && !Following(index); });
}

void TAheadFetcher::Publish(std::size_t index, const AheadProgress& progress) {
  {
    const std::lock_guard lock(FLock);
    FBegun[index] = progress;
  }
  FChanged.notify_all();
}

std::size_t TAheadFetcher::HeaderCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
  static_cast<TRequest*>(userdata)->kept.NoteHeader(std::string_view(data, size * count));
  return size * count;
}

void TAheadFetcher::Throttle(std::size_t bytes) {
  const auto wait = FLimit.Take(FRun.player.limit_rate, bytes);
  if (wait <= std::chrono::nanoseconds{}) return;
  std::unique_lock lock(FLock);
  FChanged.wait_for(lock, wait,
                    [this] { return FStopping || FDropping.has_value() || FRun.StopRequested(); });
}

std::size_t TAheadFetcher::WriteCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& request = *static_cast<TRequest*>(userdata);
  const AheadPayload& payload = request.payload;
  const std::size_t length = size * count;
  if (!AnswerWanted(request.handle.get())) return 0;  // the writer asks again and names the status
  if (request.owner->FRun.StopRequested()) return 0;  // what arrived stays kept for the next run
  if (!request.kept.Holds(payload.index)) {
    // The first bytes of a payload fetched from its start: kept under the answer's validator.
    const std::string validator = request.kept.AnswerValidator();
    if (validator.empty()) {
      request.noValidator = true;
      return 0;
    }
    if (!request.kept.Begin(payload.target, payload.entry, payload.index, validator)) return 0;
    request.fresh = true;
  }
  // Never more than the payload's size: the rest of such an answer is the writer's to judge.
  const auto room =
      static_cast<std::size_t>(std::max<std::int64_t>(payload.entry.size - request.kept.Size(), 0));
  const std::size_t taken = std::min(length, room);
  // The kept file cannot grow (a full disk): what it holds is the writer's, which asks for the rest.
  if (!request.kept.Append(data, taken)) return 0;
  request.owner->FReceived.fetch_add(static_cast<std::int64_t>(taken), std::memory_order_relaxed);
  // The follower is there before the writer can see the bytes, so that it never decodes them too.
  if (request.fresh) {
    request.fresh = false;
    request.owner->Follow(payload);
  }
  request.owner->Publish(payload.index, {request.kept.Size(), false});
  request.owner->Throttle(taken);
  return taken == length ? length : 0;
}

bool TAheadFetcher::Start(TRequest& request) {
  const AheadPayload& payload = request.payload;
  request.handle = NewCurlHandle();
  if (!request.handle) return false;
  CURL* handle = request.handle.get();
  if (request.kept.Find(payload.target, payload.entry, payload.index)) {
    // Bytes an earlier run kept: only the rest, and only while the file is the same.
    if (request.kept.Size() >= payload.entry.size || !request.kept.Reopen()) return false;
    SetRangeFrom(handle, request.kept.Size(), request.kept.Validator(), request.headers);
  }
  SetConnectionOptions(handle, FRun, FRate);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, request.error.data());
  SetAddress(handle, payload.url);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HeaderCallback);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &request);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteCallback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &request);
  return curl_multi_add_handle(FMulti.get(), handle) == CURLM_OK;
}

void TAheadFetcher::Finish(TRequest& request, bool cutShort) {
  if (request.handle) curl_multi_remove_handle(FMulti.get(), request.handle.get());
  // What arrived stays for the writer, or for the next run.
  const std::size_t index = request.payload.index;
  const std::int64_t kept = request.kept.Holds(index) ? request.kept.Size() : 0;
  request.kept.Close();
  if (cutShort) {
    // The writer asks for the rest itself: its connection takes this one's place until it is done.
    const std::lock_guard lock(FLock);
    FReserved.insert(index);
  }
  Publish(index, {kept, true});
}

void TAheadFetcher::Work() {
  std::map<std::size_t, std::unique_ptr<TRequest>> running;
  for (;;) {
    std::vector<std::unique_ptr<TRequest>> starting;
    std::optional<std::size_t> dropping;
    {
      const std::lock_guard lock(FLock);
      // A stop of the run ends the requests at once, without waiting for the writer to notice it
      // and end the fetcher.
      if (FStopping || FRun.StopRequested()) break;
      dropping = FDropping;
      for (const AheadPayload& payload : FWanted) {
        if (FNoValidator || running.size() + starting.size() + FReserved.size() >= FSlots) break;
        if (payload.index == dropping || !FBegun.emplace(payload.index, AheadProgress{}).second) continue;
        auto request = std::make_unique<TRequest>();
        request->kept.SetRoot(FRun.launcherFolder);
        request->owner = this;
        request->payload = payload;
        starting.push_back(std::move(request));
      }
    }
    if (dropping) {
      if (const auto found = running.find(*dropping); found != running.end()) {
        Finish(*found->second, true);
        running.erase(found);
      }
      {
        const std::lock_guard lock(FLock);
        FBegun.try_emplace(*dropping, AheadProgress{0, true});
        FDropping.reset();
      }
      FChanged.notify_all();
    }
    for (auto& request : starting) {
      const std::size_t index = request->payload.index;
      if (!Start(*request)) {
        Finish(*request, request->kept.Size() < request->payload.entry.size);
        continue;
      }
      // Bytes an earlier run kept can be decoded while the rest arrives.
      if (request->kept.Holds(index)) Publish(index, {request->kept.Size(), false});
      running.emplace(index, std::move(request));
    }

    int active = 0;
    if (curl_multi_perform(FMulti.get(), &active) != CURLM_OK) break;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(FMulti.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      const auto found = std::find_if(running.begin(), running.end(), [&](const auto& item) {
        return item.second->handle.get() == message->easy_handle;
      });
      if (found == running.end()) continue;
      if (found->second->noValidator) {
        const std::lock_guard lock(FLock);
        FNoValidator = true;
      }
      Finish(*found->second, message->data.result != CURLE_OK);
      running.erase(found);
    }
    // Short enough that a stop of the run, which cannot wake the poll, ends the requests soon.
    curl_multi_poll(FMulti.get(), nullptr, 0, 250, nullptr);
  }
  for (auto& [index, request] : running) Finish(*request, false);
  {
    const std::lock_guard lock(FLock);
    FEnded = true;
    // The followers leave what they decoded, with its marks, at once.
    if (FRun.StopRequested())
      for (auto& [index, follower] : FFollowers) follower->stop = true;
  }
  FChanged.notify_all();
}

}  // namespace gatehouse
