// The default skin: the pack inside the built launcher holds every image the window asks for,
// and the skin's pictures have the sizes of the controls they dress.

#include <gtest/gtest.h>

#include "core/bundle.h"
#include "gui/png_pack.h"
#include "pack/pack_fixtures.h"

namespace gatehouse {
namespace {

using namespace test;

// No pure white anywhere: the foreground window makes pure white see-through.
bool HasPureWhite(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y)
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb p = argb.pixel(x, y);
      if (qAlpha(p) > 0 && (p & 0x00ffffffu) == 0x00ffffffu) return true;
    }
  return false;
}

TEST(DefaultSkin, BuiltLauncherCarriesEveryPackImage) {
  const TBundledImage launcher = ParseBundle(ReadAll(BinDir() / "launcher"));
  const TResource* resource = FindResource(launcher.resources, TResourceType::RawData, 1);
  ASSERT_NE(resource, nullptr);
  TPngPack pack;
  pack.Assign(resource->data);
  const struct {
    std::int32_t id;
    QSize size;
  } wanted[] = {{-1, {800, 600}}, {50, {105, 23}},  {51, {105, 23}},  {52, {105, 23}},  {53, {198, 40}},
                {54, {198, 40}},  {55, {198, 40}},  {150, {105, 23}}, {151, {105, 23}}, {152, {105, 23}},
                {153, {198, 40}}, {154, {198, 40}}, {155, {198, 40}}};
  for (const auto& w : wanted) {
    QImage image;
    pack.GetImage(w.id, image);
    EXPECT_EQ(image.size(), w.size) << w.id;
    EXPECT_FALSE(HasPureWhite(image)) << w.id;
  }
  // The background is premultiplied by the window from 8-bit RGBA: transparent outside, soft
  // shadowed edges, opaque where the controls sit.
  QImage background;
  pack.GetImage(-1, background);
  ASSERT_TRUE(background.hasAlphaChannel());
  EXPECT_EQ(qAlpha(background.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(background.pixel(400, 440)), 255);
  int soft = 0;
  for (int x = 0; x < 800; ++x)
    soft += qAlpha(background.pixel(x, 556)) > 0 && qAlpha(background.pixel(x, 556)) < 255;
  EXPECT_GT(soft, 100);
}

TEST(DefaultSkin, LayoutPicturesFitTheirControls) {
  const fs::path skin = SourceDir() / "resources" / "skin";
  const struct {
    const char* prefix;
    QSize size;
    std::vector<const char*> states;
  } controls[] = {
      {"close", {12, 11}, {"up", "over", "down"}},
      {"min", {12, 11}, {"up", "over", "down"}},
      {"website", {27, 26}, {"up", "over", "down"}},
      {"chat", {29, 28}, {"up", "over", "down"}},
      {"fb", {27, 26}, {"up", "over", "down"}},
      {"forum", {121, 21}, {"up", "over", "down"}},
      {"cp", {121, 21}, {"up", "over", "down"}},
      {"lang_en", {19, 12}, {"up", "over", "down", "dis"}},
      {"lang_ar", {19, 12}, {"up", "over", "down", "dis"}},
      {"total_progress", {359, 30}, {"background", "bar", "decoration"}},
      {"file_progress", {427, 23}, {"background", "bar", "decoration"}},
  };
  for (const auto& c : controls)
    for (const char* state : c.states) {
      const fs::path file = skin / (std::string(c.prefix) + "_" + state + ".png");
      const QImage image(QString::fromStdString(file.string()));
      EXPECT_EQ(image.size(), c.size) << file;
      EXPECT_FALSE(HasPureWhite(image)) << file;
    }
  // A bar's own background and bar are opaque, so what the bar reveals matches what it covers.
  EXPECT_FALSE(QImage(QString::fromStdString((skin / "total_progress_bar.png").string())).hasAlphaChannel());
}

}  // namespace
}  // namespace gatehouse
