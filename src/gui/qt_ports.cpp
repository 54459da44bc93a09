/*
 * Connects the engine's ports to Qt's GUI thread. Work from other threads is posted to FReceiver,
 * either blocking the caller (Synchronize) or not (Queue), and the dialogs go through these two
 * calls. Queued calls cannot be taken back from Qt, so RemoveQueued outdates them through a
 * per-owner generation that each call checks when it is delivered.
 */
#include "gui/qt_ports.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

#include <exception>

#include "core/text.h"

namespace gatehouse {

TQtUiThread::TQtUiThread() = default;
TQtUiThread::~TQtUiThread() = default;

void TQtUiThread::Synchronize(std::function<void()> fn) {
  // A blocking-queued call to the caller's own thread would deadlock, hence the direct call.
  if (QThread::currentThread() == FReceiver.thread()) {
    fn();
    return;
  }
  std::exception_ptr error;
  QMetaObject::invokeMethod(
      &FReceiver,
      [&] {
        // The exception must not escape into Qt's event dispatch, so it is carried back to the
        // waiting caller, whose locals stay alive meanwhile.
        try {
          fn();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
}

void TQtUiThread::Queue(const void* owner, std::function<void()> fn) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(FMutex);
    ++FPending[owner];
    generation = FGeneration[owner];
  }
  QMetaObject::invokeMethod(
      &FReceiver,
      [this, owner, generation, fn = std::move(fn)] {
        bool current = false;
        {
          std::lock_guard lock(FMutex);
          current = FGeneration[owner] == generation;
          // Dropped calls count down too. Example: two calls queued under generation 0, then
          // RemoveQueued, then a third under 1: the first two do nothing, the third runs, and at
          // zero both entries go.
          if (--FPending[owner] == 0) {
            FPending.erase(owner);
            FGeneration.erase(owner);
          }
        }
        // Runs outside the lock, so fn may itself call Queue or RemoveQueued.
        if (current) fn();
      },
      Qt::QueuedConnection);
}

void TQtUiThread::RemoveQueued(const void* owner) {
  std::lock_guard lock(FMutex);
  // With nothing pending there is no call to outdate, and a new entry would never be erased.
  if (FPending.count(owner)) ++FGeneration[owner];
}

void TQtUiThread::RunPending() {
  QCoreApplication::sendPostedEvents(&FReceiver);
}

void TQtDialogs::MessageBox(const std::u16string& text, const std::u16string& caption, TMsgIcon icon) {
  FUi.Synchronize([&] {
    // Indexed by the value of TMsgIcon, so the order here must follow that enum.
    static constexpr QMessageBox::Icon icons[] = {QMessageBox::NoIcon, QMessageBox::Critical,
                                                  QMessageBox::Warning, QMessageBox::Information};
    QMessageBox box(icons[static_cast<int>(icon)], QString::fromStdU16String(Displayable(caption)),
                    QString::fromStdU16String(Displayable(text)), QMessageBox::Ok);
    // A window dragged by hand holds the mouse until its button is released; the box must not
    // wait for that, or it would take no clicks.
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    box.exec();
  });
}

TQtDialogs::~TQtDialogs() {
  // Notices still queued hold this pointer and must not run after destruction.
  FUi.RemoveQueued(this);
}

void TQtDialogs::Notice(const std::u16string& text) {
  FUi.Queue(this, [this, text] {
    FNotice = std::make_unique<QMessageBox>(QMessageBox::Information, QStringLiteral("Information"),
                                            QString::fromStdU16String(Displayable(text)), QMessageBox::Ok);
    FNotice->setModal(false);
    // An open notice does not keep the launcher running once its windows have closed.
    FNotice->setAttribute(Qt::WA_QuitOnClose, false);
    FNotice->show();
  });
}

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  setTextFormat(Qt::PlainText);  // captions carry file names, never markup
}

void TLabel::SetCaption(const std::u16string& caption) {
  setText(QString::fromStdU16String(caption));
}

std::u16string TLabel::Caption() const {
  return text().toStdU16String();
}

}  // namespace gatehouse
