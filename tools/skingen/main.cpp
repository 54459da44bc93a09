// skingen: draws the launcher's default skin, every picture the window layout and the image pack
// need, at the sizes the layout gives. Usage: skingen OUTDIR [--font-dir DIR]
//
// Colours never reach pure white: the foreground window makes pure white see-through.

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

// Paints a set of PNG pictures with QPainter and writes them into one directory. The entry point
// checks its arguments, starts Qt, loads two fonts and then asks one skin object for the
// background, the progress bars and the buttons in turn. The background comes first because a
// colour sampled from it fills the corners of a progress bar. Buttons share one path: a loop makes
// a clear canvas per look, a callback paints it from a palette row, and the saving step writes it.
// The optional preview reads the finished files back, so it runs last.
enum class TLook { Up, Over, Down, Disabled };
using TDraw = std::function<void(QPainter&, TLook)>;

// Where the pictures go and the registered font families; every picture that needs either is drawn
// by a member.
class TSkin {
 public:
  TSkin(QString outDir, QString sans, QString sansBold)
      : FOutDir(std::move(outDir)), FSans(std::move(sans)), FSansBold(std::move(sansBold)) {}

  // Besides saving the picture, hands it back so that main can read a pixel from it for the
  // progress bar's corners.
  QImage Background() const;
  // Writes four pictures: name_background, name_bar, name_peak and name_decoration. The first two
  // are opaque and fill their corners with `surround`; the other two keep their alpha because they
  // are laid on top. `h` must be more than 6, since the fill lies 3 pixels inside each edge.
  void ProgressBar(const QString& name, int w, int h, QColor surround) const;
  void ActionButtons() const;
  void LayoutButtons() const;
  // Loads the pictures back from FOutDir, so it must run after every picture it shows has been
  // saved.
  void Preview(const QString& file, bool arabic) const;

 private:
  void Save(const QImage& picture, const QString& name, bool opaque = false) const;
  void DrawTitle(QImage& image) const;
  void Button(const QString& name, int w, int h, const std::vector<std::pair<TLook, QString>>& looks,
              const TDraw& draw) const;
  void Medallion(const QString& name, int w, int h,
                 const std::function<void(QPainter&, QPointF, double)>& glyph) const;

  QString FOutDir;
  QString FSans;
  QString FSansBold;  // DejaVu Sans Bold's family name, as registered
};

// The fill is needed because a new QImage holds uninitialised pixels. Premultiplied ARGB is the
// format QPainter blends into fastest; Save converts it before looking at colours.
QImage Canvas(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// Writes 8-bit RGBA (or RGB for opaque pictures), pulling pure white down by one step.
void TSkin::Save(const QImage& picture, const QString& name, bool opaque) const {
  // Undoes the premultiplication so the test below sees real colours: half-transparent white is
  // stored premultiplied as 0x80808080 and would be missed, while here it reads 0x80ffffff and
  // becomes 0x80fefefe. Fully transparent pixels are left alone.
  QImage out = picture.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      if (qAlpha(line[x]) > 0 && (line[x] & 0x00ffffffu) == 0x00ffffffu)
        line[x] = (line[x] & 0xff000000u) | 0x00fefefeu;
  }
  // Dropping alpha turns clear pixels black, so `opaque` is only for pictures that have been
  // painted edge to edge with solid colour.
  if (opaque) out = out.convertToFormat(QImage::Format_RGB32);
  const QString path = FOutDir + QLatin1Char('/') + name + QStringLiteral(".png");
  // A failed write ends the whole program with status 1; pictures saved earlier stay on disk.
  if (!out.save(path, "PNG")) {
    std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(path));
    std::exit(1);
  }
}

// A cheap soft blur: down and up again, smoothly, twice.
QImage Blur(const QImage& image, int factor) {
  // `factor` must not exceed either side of the image, or the small copy would have no pixels.
  // With 800x600 and a factor of 10 the sizes run 80x60, 41x31, 80x60 and back to 800x600.
  QImage small = image.scaled(image.width() / factor, image.height() / factor, Qt::IgnoreAspectRatio,
                              Qt::SmoothTransformation);
  // small.size() in the last step is read before the assignment, so it still means the size from
  // the first reduction. The + 1 keeps both sides at one pixel or more.
  small = small
              .scaled(small.width() / 2 + 1, small.height() / 2 + 1, Qt::IgnoreAspectRatio,
                      Qt::SmoothTransformation)
              .scaled(small.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return small.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// `spacing` is extra pixels between letters. Pixel sizes are whole numbers, so a fraction is cut
// off: 17.875 gives 17. Hinting is turned off so that outlines keep their true shape when drawn as
// paths.
QFont Font(const QString& family, double pixels, double spacing = 0) {
  QFont font(family);
  font.setPixelSize(static_cast<int>(pixels));
  font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

// Centres the drawn outline itself, not the font's line box, so a caption without descenders still
// sits in the middle. As a path the text can also take a gradient, a rim or a shifted copy for a
// shadow.
QPainterPath TextPath(const QString& text, const QFont& font, QPointF centre) {
  QPainterPath path;
  path.addText(0, 0, font, text);
  const QRectF box = path.boundingRect();
  return path.translated(centre - box.center());
}

QLinearGradient Vertical(double top, double bottom, std::initializer_list<std::pair<double, QColor>> stops) {
  QLinearGradient g(0, top, 0, bottom);
  for (const auto& [at, colour] : stops) g.setColorAt(at, colour);
  return g;
}

// ---- the window background -------------------------------------------------------------------

const QRectF Panel(110, 46, 660, 500);
// Shared by the shadow, the clip and the rim in Background and DrawOrnaments, so that their
// corners coincide.
constexpr double PanelRadius = 20;
// The y where the picture ends and the metal deck begins. With Panel running from 46 to 546, the
// picture is 254 pixels high and the deck 246.
constexpr double DeckTop = 300;

// Returns a closed silhouette: 65 heights across the panel, with both lower corners 10 pixels
// below DeckTop. A fixed seed repeats the same ridge on each run, but adding or reordering random
// draws changes its shape.
QPolygonF Ridge(double base, double amplitude, int seed, double roughness) {
  QRandomGenerator random(static_cast<quint32>(seed));
  // 64 intervals plus one end point: 64 halves evenly down to a step of 1, so each midpoint falls
  // on an index.
  QVector<double> heights(65);
  heights[0] = random.bounded(1.0);
  heights[64] = random.bounded(1.0);
  // Midpoint displacement: big shapes first, finer detail at each halving.
  for (int step = 32, level = 0; step >= 1; step /= 2, ++level) {
    // The spread shrinks by `roughness` per level. At 0.62 it starts at 1 and is about 0.09 at the
    // sixth and last level, so a midpoint first moves by up to 0.5 and finally by under 0.05. Both
    // neighbours are filled by then, because they were set at coarser steps.
    const double spread = std::pow(roughness, level);
    for (int i = step; i < 64; i += 2 * step)
      heights[i] = (heights[i - step] + heights[i + step]) / 2 + (random.bounded(2.0) - 1) * spread * 0.5;
  }
  // Heights turn into y by subtracting from `base`, as y grows downwards: with base 250 and
  // amplitude 90, a height of 0.5 lies at y 205. Displacement can take a height a little outside 0
  // to 1.
  QPolygonF ridge;
  ridge << QPointF(Panel.left(), DeckTop + 10);
  for (int i = 0; i <= 64; ++i)
    ridge << QPointF(Panel.left() + Panel.width() * i / 64, base - heights[i] * amplitude);
  ridge << QPointF(Panel.right(), DeckTop + 10);
  return ridge;
}

// Paints from back to front: sky, stars, sun, ridges, haze. The glow and the ridges run below
// DeckTop, so the caller must clip to the panel and draw the deck afterwards to cover the overlap.
void DrawHero(QPainter& p) {
  const QRectF hero(Panel.left(), Panel.top(), Panel.width(), DeckTop - Panel.top());
  p.fillRect(hero, Vertical(hero.top(), hero.bottom(),
                            {{0, QColor(14, 18, 40)},
                             {0.45, QColor(52, 36, 74)},
                             {0.8, QColor(150, 78, 64)},
                             {1, QColor(204, 120, 66)}}));
  QRandomGenerator random(7);
  // Stars stay in the upper 55 % of the picture, from y 46 to about 186, with an alpha of 60 to
  // 219 and a radius of 0.4 to 1.3 pixels.
  for (int i = 0; i < 140; ++i) {
    const QPointF at(hero.left() + random.bounded(hero.width()),
                     hero.top() + random.bounded(hero.height() * 0.55));
    const int alpha = 60 + random.bounded(160);
    // This also holds after the loop: the sun and the ridges rely on there being no outline.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 240, 220, alpha));
    const double r = 0.4 + random.bounded(0.9);
    p.drawEllipse(at, r, r);
  }
  // The sun sinking behind the ridges.
  const QPointF sun(560, 236);
  // The outermost stop has zero alpha, so the disc of radius 190 fades out with no visible edge.
  // It reaches down to y 426, well into the area the deck later covers.
  QRadialGradient glow(sun, 190);
  glow.setColorAt(0, QColor(255, 214, 150, 190));
  glow.setColorAt(0.25, QColor(255, 170, 100, 90));
  glow.setColorAt(1, QColor(255, 140, 80, 0));
  p.setBrush(glow);
  p.drawEllipse(sun, 190, 190);
  p.setBrush(QColor(255, 226, 176));
  p.drawEllipse(sun, 34, 34);

  const struct {
    double base, amplitude, roughness;
    int seed;
    QColor colour;
  } ridges[] = {
      {250, 90, 0.62, 11, QColor(96, 58, 84, 235)},
      {282, 70, 0.58, 23, QColor(52, 36, 60)},
      {306, 44, 0.55, 37, QColor(26, 21, 32)},
  };
  // The order of the table matters: the far ridge comes first and each nearer, darker one covers
  // the foot of the one before it.
  for (const auto& r : ridges) {
    p.setBrush(r.colour);
    p.drawPolygon(Ridge(r.base, r.amplitude, r.seed, r.roughness));
  }
  // Haze over the far ridges.
  p.fillRect(hero, Vertical(hero.top(), hero.bottom(),
                            {{0.55, QColor(255, 170, 110, 0)},
                             {0.85, QColor(255, 170, 110, 26)},
                             {1, QColor(0, 0, 0, 0)}}));
}

// Opens its own painter on `image`, so the caller must have finished with any other painter there;
// an image takes only one at a time.
void TSkin::DrawTitle(QImage& image) const {
  const QPainterPath title =
      TextPath(QStringLiteral("KORVANTEL"), Font(FSansBold, 62, 7), QPointF(Panel.center().x(), 140));
  const QPainterPath tagline = TextPath(QStringLiteral("ONLINE  \u00b7  REALM OF THE NORTH"),
                                        Font(FSans, 13, 4), QPointF(Panel.center().x(), 186));
  // Shadow first, blurred, then the gilded letters with a dark rim.
  QImage shadow = Canvas(image.width(), image.height());
  {
    // The inner block ends this painter before Blur reads the shadow.
    QPainter s(&shadow);
    s.setRenderHint(QPainter::Antialiasing);
    s.fillPath(title.translated(0, 4), QColor(0, 0, 0, 220));
  }
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.drawImage(0, 0, Blur(shadow, 4));
  // The pen is centred on the outline, so half of its 2.5 pixels lies outside the letters and half
  // covers their edge.
  p.setPen(QPen(QColor(40, 22, 8), 2.5));
  p.setBrush(Vertical(title.boundingRect().top(), title.boundingRect().bottom(),
                      {{0, QColor(255, 243, 206)},
                       {0.45, QColor(238, 190, 100)},
                       {0.55, QColor(206, 148, 62)},
                       {1, QColor(150, 96, 36)}}));
  p.drawPath(title);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(236, 220, 190, 210));
  p.drawPath(tagline);
  // Thin rules either side of the tagline.
  const QRectF tb = tagline.boundingRect();
  // Each rule starts 14 pixels from the text and fades outwards over 90. For a tagline starting at
  // x 340, the left one is solid at 326 and clear at 236; since a rectangle needs its left edge,
  // std::min picks 236 there and `from` on the right.
  for (const double sign : {-1.0, 1.0}) {
    const double from = sign < 0 ? tb.left() - 14 : tb.right() + 14;
    QLinearGradient g(from, 0, from + sign * 90, 0);
    g.setColorAt(0, QColor(226, 182, 106, 200));
    g.setColorAt(1, QColor(226, 182, 106, 0));
    p.fillRect(QRectF(std::min(from, from + sign * 90), tb.center().y() - 0.5, 90, 1.2), g);
  }
}

// The base gradient is opaque, which hides the ridge bottoms and sun glow that DrawHero leaves
// below DeckTop. It must therefore run after DrawHero.
void DrawDeck(QPainter& p) {
  const QRectF deck(Panel.left(), DeckTop, Panel.width(), Panel.bottom() - DeckTop);
  p.fillRect(deck, Vertical(deck.top(), deck.bottom(),
                            {{0, QColor(40, 43, 52)}, {0.3, QColor(30, 33, 40)}, {1, QColor(18, 19, 23)}}));
  // Brushed metal: faint lines of varying light.
  QRandomGenerator random(3);
  // Every other pixel row gets a line, from y 302 up to 544. The alpha is 3 to 8 out of 255, as
  // the upper bound of bounded is exclusive.
  for (double y = deck.top() + 2; y < deck.bottom(); y += 2)
    p.fillRect(QRectF(deck.left(), y, deck.width(), 1), QColor(255, 255, 255, random.bounded(3, 9)));
  // The gilded seam between picture and deck.
  QLinearGradient seam(deck.left(), 0, deck.right(), 0);
  seam.setColorAt(0, QColor(110, 84, 46));
  seam.setColorAt(0.5, QColor(236, 194, 118));
  seam.setColorAt(1, QColor(110, 84, 46));
  p.fillRect(QRectF(deck.left(), DeckTop - 1, deck.width(), 2), seam);
  p.fillRect(QRectF(deck.left(), DeckTop + 1, deck.width(), 2), QColor(0, 0, 0, 120));

  // The status panel holds the speed, size and status lines and the total progress bar.
  const QRectF status(150, 378, 386, 104);
  p.setPen(QPen(QColor(62, 66, 78), 1));
  p.setBrush(
      Vertical(status.top(), status.bottom(), {{0, QColor(9, 10, 13, 240)}, {1, QColor(15, 16, 20, 240)}}));
  // The half-pixel inset puts the middle of a one-pixel pen on pixel centres; on whole coordinates
  // antialiasing would smear the line over two rows.
  p.drawRoundedRect(status.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.setPen(QPen(QColor(0, 0, 0, 160), 1));
  p.drawLine(QPointF(status.left() + 10, status.top() + 1.5),
             QPointF(status.right() - 10, status.top() + 1.5));

  // A recess for the action buttons.
  const auto recess = [&](QRectF r, double radius) {
    p.setPen(QPen(QColor(90, 72, 44, 150), 1));
    p.setBrush(QColor(8, 9, 12, 110));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  };
  // Leaves an 11 pixel margin left, right and above the start button, which Preview places at
  // (525, 423) with a size of 198 by 40.
  recess(QRectF(514, 412, 220, 100), 10);
}

// Must be drawn without the panel clip: the diamonds are centred one pixel inside each side and
// reach 6 pixels either way, so part of them lies outside the panel.
void DrawOrnaments(QPainter& p) {
  QPainterPath outline;
  // Inset by half the 2 pixel pen, so the rim covers exactly the outermost 2 pixels of the panel.
  // The dark inner line then lies between 3 and 4 pixels in, with a slimmer radius to keep the
  // curves parallel.
  outline.addRoundedRect(Panel.adjusted(1, 1, -1, -1), PanelRadius, PanelRadius);
  QLinearGradient rim(0, Panel.top(), 0, Panel.bottom());
  rim.setColorAt(0, QColor(210, 170, 100));
  rim.setColorAt(0.5, QColor(120, 92, 52));
  rim.setColorAt(1, QColor(176, 138, 78));
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QBrush(rim), 2));
  p.drawPath(outline);
  QPainterPath inner;
  inner.addRoundedRect(Panel.adjusted(3.5, 3.5, -3.5, -3.5), PanelRadius - 3, PanelRadius - 3);
  p.setPen(QPen(QColor(0, 0, 0, 150), 1));
  p.drawPath(inner);
  // Small gilded diamonds where the seam meets the rim.
  for (const double x : {Panel.left() + 1, Panel.right() - 1}) {
    QPolygonF diamond;
    diamond << QPointF(x, DeckTop - 7) << QPointF(x + 6, DeckTop) << QPointF(x, DeckTop + 7)
            << QPointF(x - 6, DeckTop);
    p.setPen(QPen(QColor(60, 40, 16), 1));
    p.setBrush(QColor(232, 188, 110));
    p.drawPolygon(diamond);
  }
}

QImage TSkin::Background() const {
  QImage image = Canvas(800, 600);
  QPainterPath panel;
  panel.addRoundedRect(Panel, PanelRadius, PanelRadius);
  {
    // A soft shadow around the panel, stronger below it.
    QImage shadow = Canvas(800, 600);
    QPainter s(&shadow);
    s.setRenderHint(QPainter::Antialiasing);
    s.fillPath(panel.translated(0, 12), QColor(0, 0, 0, 210));
    s.fillPath(panel, QColor(0, 0, 0, 120));
    // Ends painting on the shadow before Blur reads it, as `s` is still in scope here.
    s.end();
    QPainter p(&image);
    p.drawImage(0, 0, Blur(shadow, 10));
  }
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Keeps the square-cornered sky and deck fills inside the rounded panel; outside it only the
    // blurred shadow remains.
    p.setClipPath(panel);
    // Clear to opaque first, so the panel never shows the shadow through.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillPath(panel, QColor(18, 19, 23));
    // Back to blending before the picture is drawn. In Source mode the translucent haze and glow
    // would replace the solid pixels and leave the panel partly see-through.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    DrawHero(p);
    DrawDeck(p);
  }
  DrawTitle(image);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    DrawOrnaments(p);
  }
  Save(image, QStringLiteral("background"));
  return image;
}

// ---- the progress bars --------------------------------------------------------------------------

void TSkin::ProgressBar(const QString& name, int w, int h, QColor surround) const {
  // The trough lies 1 pixel inside the picture and the fill 2 more inside that: a 359 by 30 bar
  // has a fill of 353 by 24 starting at (3, 3).
  const QRectF trough = QRectF(0, 0, w, h).adjusted(1, 1, -1, -1);
  const double radius = std::min(6.0, h / 2.0 - 1);
  // Both opaque pictures start from this same trough, so a part of the bar shown over the
  // background joins it without a break. `surround` fills the whole rectangle first, which leaves
  // no clear pixel for Save to turn black.
  const auto drawTrough = [&](QPainter& p) {
    p.fillRect(QRect(0, 0, w, h), surround);
    p.setPen(QPen(QColor(44, 47, 56), 1));
    p.setBrush(Vertical(0, h, {{0, QColor(4, 5, 7)}, {1, QColor(18, 20, 25)}}));
    p.drawRoundedRect(trough.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  };
  const QRectF fill = trough.adjusted(2, 2, -2, -2);

  QImage background = Canvas(w, h);
  {
    QPainter p(&background);
    p.setRenderHint(QPainter::Antialiasing);
    drawTrough(p);
  }
  Save(background, name + QStringLiteral("_background"), true);

  QImage bar = Canvas(w, h);
  {
    QPainter p(&bar);
    p.setRenderHint(QPainter::Antialiasing);
    drawTrough(p);
    QPainterPath path;
    path.addRoundedRect(fill, radius - 2, radius - 2);
    p.setClipPath(path);
    p.fillRect(
        fill, Vertical(fill.top(), fill.bottom(),
                       {{0, QColor(255, 222, 150)}, {0.45, QColor(236, 160, 66)}, {1, QColor(150, 86, 26)}}));
    // Slanted stripes, faintly.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 240, 210, 28));
    // Stripes 7 pixels wide repeat every 14 and lean right by `h` from bottom to top. Starting at
    // -h brings the first one's top to x 0, so the left end is striped too; the clip trims the
    // rest.
    for (double x = -h; x < w + h; x += 14) {
      QPolygonF stripe;
      stripe << QPointF(x, fill.bottom()) << QPointF(x + 7, fill.bottom()) << QPointF(x + 7 + h, fill.top())
             << QPointF(x + h, fill.top());
      p.drawPolygon(stripe);
    }
  }
  Save(bar, name + QStringLiteral("_bar"), true);

  // The peak: a warm glow riding on the leading edge.
  const int pw = 18;
  QImage peak = Canvas(pw, h);
  {
    QPainter p(&peak);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient glow(QPointF(pw / 2.0, h / 2.0), pw / 2.0);
    glow.setColorAt(0, QColor(255, 246, 214, 235));
    glow.setColorAt(0.35, QColor(255, 214, 140, 150));
    glow.setColorAt(1, QColor(255, 180, 90, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.scale(1, h / static_cast<double>(pw));
    p.drawEllipse(QPointF(pw / 2.0, pw / 2.0), pw / 2.0, pw / 2.0);
  }
  // Saved with alpha, so that only the glow shows over the bar.
  Save(peak, name + QStringLiteral("_peak"));

  // The decoration: glass over the whole bar, a highlight on its upper half.
  QImage decoration = Canvas(w, h);
  {
    QPainter p(&decoration);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(fill, radius - 2, radius - 2);
    // The same rounded shape as the bar's fill, so the highlight never spills onto the trough.
    p.setClipPath(path);
    p.fillRect(QRectF(fill.left(), fill.top(), fill.width(), fill.height() / 2),
               Vertical(fill.top(), fill.center().y(),
                        {{0, QColor(255, 250, 235, 70)}, {1, QColor(255, 250, 235, 10)}}));
  }
  Save(decoration, name + QStringLiteral("_decoration"));
}

// ---- the buttons --------------------------------------------------------------------------------

struct TPalette {
  // `top` and `bottom` are the ends of the plate's gradient, `border` its outline, and `ink` the
  // colour of captions and glyph strokes.
  QColor top, bottom, border, ink;
};

// A plate's colours for each look, in the order of TLook (up, over, down, disabled).
using TPalettes = std::array<TPalette, 4>;

// Gold for the main action.
const TPalettes Gold = {{
    {QColor(243, 192, 106), QColor(168, 100, 32), QColor(92, 54, 18), QColor(44, 24, 6)},
    {QColor(255, 218, 140), QColor(198, 124, 46), QColor(96, 56, 20), QColor(40, 20, 4)},
    {QColor(196, 130, 56), QColor(150, 90, 30), QColor(80, 46, 16), QColor(34, 18, 4)},
    {QColor(118, 112, 104), QColor(74, 70, 64), QColor(46, 44, 41), QColor(150, 144, 136)},
}};
// Dark steel with gold lettering for the lesser buttons.
const TPalettes Steel = {{
    {QColor(64, 69, 80), QColor(38, 41, 49), QColor(150, 120, 70), QColor(230, 198, 140)},
    {QColor(84, 90, 106), QColor(50, 54, 64), QColor(196, 158, 92), QColor(255, 224, 166)},
    {QColor(36, 39, 46), QColor(52, 56, 66), QColor(150, 120, 70), QColor(214, 178, 116)},
    {QColor(50, 52, 57), QColor(36, 37, 41), QColor(62, 62, 66), QColor(112, 110, 106)},
}};
// Red for closing.
const TPalettes Ember = {{
    {QColor(150, 48, 38), QColor(88, 24, 18), QColor(50, 12, 8), QColor(240, 214, 176)},
    {QColor(196, 70, 54), QColor(120, 34, 24), QColor(60, 14, 10), QColor(255, 232, 200)},
    {QColor(90, 26, 20), QColor(120, 36, 26), QColor(50, 12, 8), QColor(220, 190, 160)},
    {QColor(150, 48, 38), QColor(88, 24, 18), QColor(50, 12, 8), QColor(240, 214, 176)},
}};

// Uses the enum's value as the index without a check, so TLook and the rows of each table must
// keep the same order and count.
const TPalette& Look(const TPalettes& palettes, TLook look) {
  return palettes[static_cast<std::size_t>(look)];
}

// Pressed and disabled plates go without the lit lip, which makes them look flat. Callers may pass
// a `look` that differs from the one `c` came from, to leave the lip out.
void Plate(QPainter& p, QRectF r, double radius, const TPalette& c, TLook look) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(c.border, 1));
  p.setBrush(Vertical(r.top(), r.bottom(), {{0, c.top}, {1, c.bottom}}));
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  if (look != TLook::Down && look != TLook::Disabled) {
    // A lit upper lip.
    p.setPen(QPen(QColor(255, 245, 220, 110), 1));
    p.drawLine(QPointF(r.left() + radius, r.top() + 1.5), QPointF(r.right() - radius, r.top() + 1.5));
  }
}

// A pressed caption moves down one pixel with its plate, and a disabled one has no embossing.
void Caption(QPainter& p, QRectF r, const QString& text, const QFont& font, const TPalette& c, TLook look) {
  const double drop = look == TLook::Down ? 1 : 0;
  const QPainterPath path = TextPath(text, font, r.center() + QPointF(0, drop));
  p.setPen(Qt::NoPen);
  if (look != TLook::Disabled) {
    // Embossed: a soft light edge under dark letters, or a dark one under light letters.
    const bool darkInk = c.ink.lightness() < 128;
    // Lightness is the mean of the strongest and weakest channel: gold's ink (44, 24, 6) gives 25
    // and gets a light edge, steel's (230, 198, 140) gives 185 and gets a dark one.
    p.setBrush(darkInk ? QColor(255, 236, 196, 110) : QColor(0, 0, 0, 150));
    p.drawPath(path.translated(0, 1));
  }
  p.setBrush(c.ink);
  p.drawPath(path);
}

// Calls `draw` once per entry of `looks` on a fresh clear canvas and saves it as name_suffix, such
// as start_en_normal. The callback runs before this returns, so callers may capture locals by
// reference.
void TSkin::Button(const QString& name, int w, int h, const std::vector<std::pair<TLook, QString>>& looks,
                   const TDraw& draw) const {
  for (const auto& [look, suffix] : looks) {
    QImage image = Canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, look);
    // The painter has to let go of the image before it is saved.
    p.end();
    Save(image, name + QLatin1Char('_') + suffix);
  }
}

// The suffixes become the ends of file names, so changing one renames pictures that Preview loads
// by name.
const std::vector<std::pair<TLook, QString>> LayoutLooks = {{TLook::Up, QStringLiteral("up")},
                                                            {TLook::Over, QStringLiteral("over")},
                                                            {TLook::Down, QStringLiteral("down")}};
const std::vector<std::pair<TLook, QString>> LanguageLooks = {{TLook::Up, QStringLiteral("up")},
                                                              {TLook::Over, QStringLiteral("over")},
                                                              {TLook::Down, QStringLiteral("down")},
                                                              {TLook::Disabled, QStringLiteral("dis")}};
// Here the resting look is called "normal", not "up", and there is no pressed picture.
const std::vector<std::pair<TLook, QString>> PackLooks = {{TLook::Disabled, QStringLiteral("disabled")},
                                                          {TLook::Up, QStringLiteral("normal")},
                                                          {TLook::Over, QStringLiteral("over")}};

void TSkin::ActionButtons() const {
  const struct {
    QString lang, play, check;
    double playSize, checkSize;
  } languages[] = {
      {QStringLiteral("en"), QStringLiteral("PLAY"), QStringLiteral("FULL CHECK"), 19, 9.5},
      {QStringLiteral("ar"), QStringLiteral("ابدأ اللعب"), QStringLiteral("فحص كامل"), 19, 12},
  };
  for (const auto& l : languages) {
    // Letter spacing is for the Latin captions only: Arabic letters join, and extra space would
    // pull the joins apart.
    const bool latin = l.lang == QStringLiteral("en");
    Button(QStringLiteral("start_") + l.lang, 198, 40, PackLooks, [&](QPainter& p, TLook look) {
      const QRectF r(0, 0, 198, 40);
      Plate(p, r, 7, Look(Gold, look), look);
      Caption(p, r, l.play, Font(FSansBold, l.playSize, latin ? 4 : 0), Look(Gold, look), look);
    });
    Button(QStringLiteral("fullcheck_") + l.lang, 105, 23, PackLooks, [&](QPainter& p, TLook look) {
      const QRectF r(0, 0, 105, 23);
      Plate(p, r, 5, Look(Steel, look), look);
      Caption(p, r, l.check, Font(FSansBold, l.checkSize, latin ? 1 : 0), Look(Steel, look), look);
    });
  }
}

// A round gilded medallion with a glyph drawn by `glyph` inside a unit box around its centre.
void TSkin::Medallion(const QString& name, int w, int h,
                      const std::function<void(QPainter&, QPointF, double)>& glyph) const {
  Button(name, w, h, LayoutLooks, [&](QPainter& p, TLook look) {
    const TPalette c = Look(Steel, look);
    const QPointF centre(w / 2.0, h / 2.0);
    // For 27 by 26 this gives 12.5. The circle below has a radius of 11.9, and half the 1.2 pen
    // brings it back to 12.5, so the outline stays inside the canvas.
    const double r = std::min(w, h) / 2.0 - 0.5;
    // The gradient's centre is raised by half the radius, so the face seems lit from above; 1.6 r
    // is just enough to reach the bottom edge, 1.5 r away.
    QRadialGradient face(centre - QPointF(0, r / 2), r * 1.6);
    face.setColorAt(0, c.top);
    face.setColorAt(1, c.bottom);
    p.setPen(QPen(c.border, 1.2));
    p.setBrush(face);
    p.drawEllipse(centre, r - 0.6, r - 0.6);
    p.setPen(QPen(c.ink, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The glyph starts with the ink pen and no brush. Its last argument is half the glyph's
    // extent, 6.875 for a 27 by 26 medallion, and its centre sinks slightly when pressed.
    glyph(p, centre + QPointF(0, look == TLook::Down ? 0.6 : 0), r * 0.55);
  });
}

void TSkin::LayoutButtons() const {
  Button(QStringLiteral("close"), 12, 11, LayoutLooks, [](QPainter& p, TLook look) {
    const TPalette c = Look(Ember, look);
    // The colours follow the real look, but Down is passed to leave out the lit lip, which would
    // crowd a plate only 11 pixels high.
    Plate(p, QRectF(0, 0, 12, 11), 2.5, c, TLook::Down);
    p.setPen(QPen(c.ink, 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.5, 3), QPointF(8.5, 8));
    p.drawLine(QPointF(8.5, 3), QPointF(3.5, 8));
  });
  Button(QStringLiteral("min"), 12, 11, LayoutLooks, [](QPainter& p, TLook look) {
    const TPalette c = Look(Steel, look);
    Plate(p, QRectF(0, 0, 12, 11), 2.5, c, TLook::Down);
    p.setPen(QPen(c.ink, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.5, 7.5), QPointF(8.5, 7.5));
  });
  // The community's web site: a globe.
  Medallion(QStringLiteral("website"), 27, 26, [](QPainter& p, QPointF c, double r) {
    p.drawEllipse(c, r, r);
    p.drawEllipse(c, r * 0.45, r);
    p.drawLine(c - QPointF(r, 0), c + QPointF(r, 0));
    // Despite the two-part offsets this is a level line, half a radius above the centre; the next
    // one mirrors it below. At that height a circle is 0.87 r wide to each side, so 0.85 r ends
    // just inside it.
    p.drawLine(c - QPointF(r * 0.85, r * 0.5), c + QPointF(r * 0.85, -r * 0.5));
    p.drawLine(c - QPointF(r * 0.85, -r * 0.5), c + QPointF(r * 0.85, r * 0.5));
  });
  // The chat server: a speech bubble.
  Medallion(QStringLiteral("chat"), 29, 28, [](QPainter& p, QPointF c, double r) {
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(c.x() - r, c.y() - r * 0.8, 2 * r, r * 1.4), r * 0.45, r * 0.45);
    QPolygonF tail;
    tail << QPointF(c.x() - r * 0.4, c.y() + r * 0.55) << QPointF(c.x() - r * 0.75, c.y() + r * 1.05)
         << QPointF(c.x() + r * 0.05, c.y() + r * 0.55);
    QPainterPath tailPath;
    tailPath.addPolygon(tail);
    tailPath.closeSubpath();
    // The tail starts at 0.55 r and the bubble ends at 0.6 r, so they overlap and the union has a
    // single outline, with no line across the joint.
    p.drawPath(bubble.united(tailPath));
    // Takes the ink from the pen, so the dots match the outline in every look.
    p.setBrush(p.pen().color());
    for (const double dx : {-0.5, 0.0, 0.5})
      p.drawEllipse(QPointF(c.x() + dx * r, c.y() - r * 0.1), 0.9, 0.9);
  });
  Medallion(QStringLiteral("fb"), 27, 26, [this](QPainter& p, QPointF c, double r) {
    // Filled without an outline, which would thicken so small a letter.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(230, 198, 140));
    p.drawPath(TextPath(QStringLiteral("f"), Font(FSansBold, r * 2.6), c + QPointF(0.5, 0.5)));
  });
  const struct {
    QString name, caption;
  } wide[] = {{QStringLiteral("forum"), QStringLiteral("FORUM")},
              {QStringLiteral("cp"), QStringLiteral("ACCOUNT")}};
  for (const auto& b : wide)
    Button(b.name, 121, 21, LayoutLooks, [&](QPainter& p, TLook look) {
      const QRectF r(0, 0, 121, 21);
      Plate(p, r, 5, Look(Steel, look), look);
      Caption(p, r, b.caption, Font(FSansBold, 9.5, 1.5), Look(Steel, look), look);
    });
  const struct {
    QString name, caption;
    double size;
  } languages[] = {{QStringLiteral("lang_en"), QStringLiteral("EN"), 7.5},
                   {QStringLiteral("lang_ar"), QStringLiteral("ع"), 9}};
  // These are the buttons that also get a disabled picture, with the suffix "dis".
  for (const auto& l : languages)
    Button(l.name, 19, 12, LanguageLooks, [&](QPainter& p, TLook look) {
      const QRectF r(0, 0, 19, 12);
      Plate(p, r, 2.5, Look(Steel, look), look);
      Caption(p, r, l.caption, Font(FSansBold, l.size), Look(Steel, look), look);
    });
}

// The skin as the window shows it (layout positions, a run at 62 %), over a desktop-like backdrop,
// for looking at the result.
void TSkin::Preview(const QString& file, bool arabic) const {
  // A file that cannot be read gives a null image, which draws nothing.
  const auto load = [this](const QString& name) {
    return QImage(FOutDir + QLatin1Char('/') + name + QStringLiteral(".png"));
  };
  QImage image(880, 680, QImage::Format_RGB32);
  QPainter p(&image);
  p.fillRect(image.rect(), Vertical(0, 680, {{0, QColor(70, 110, 150)}, {1, QColor(150, 170, 140)}}));
  // Leaves 40 pixels of backdrop on each side of the 800 by 600 window, so the coordinates below
  // are window positions.
  p.translate(40, 40);
  p.drawImage(0, 0, load(QStringLiteral("background")));
  const struct {
    const char* name;
    int x, y;
  } pictures[] = {{"close_up", 676, 340},  {"min_up", 652, 358},          {"website_up", 705, 311},
                  {"chat_over", 704, 343}, {"start_en_normal", 525, 423}, {"fullcheck_en_normal", 571, 479}};
  for (const auto& pic : pictures) {
    QString name = QString::fromLatin1(pic.name);
    // Only names containing "_en_" change, such as start_en_normal to start_ar_normal; the rest
    // are the same in both languages.
    if (arabic) name.replace(QStringLiteral("_en_"), QStringLiteral("_ar_"));
    p.drawImage(pic.x, pic.y, load(name));
  }
  // total_progress at 62 %: background, revealed bar, peak, decoration.
  const int fill = 62 * 359 / 100;
  p.drawImage(163, 429, load(QStringLiteral("total_progress_background")));
  // The source rectangle crops the bar instead of squeezing it, so the stripes and rounded left
  // end keep their shape.
  p.drawImage(QPoint(163, 429), load(QStringLiteral("total_progress_bar")), QRect(0, 0, fill, 30));
  const QImage peak = load(QStringLiteral("total_progress_peak"));
  // Centred on the leading edge: 163 + 222 less half of 18 puts its left side at x 376.
  p.drawImage(163 + fill - peak.width() / 2, 429, peak);
  p.drawImage(163, 429, load(QStringLiteral("total_progress_decoration")));
  QFont label(FSansBold);
  label.setPixelSize(13);
  p.setFont(label);
  p.setPen(QColor(155, 145, 137));
  p.drawText(QRect(206, 387, 188, 19), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Speed: 4.20 MB/s"));
  p.setPen(QColor(170, 163, 156));
  p.drawText(QRect(180, 412, 203, 18), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("312.50 MB / 504.00 MB"));
  p.drawText(
      QRect(180, 457, 345, 18), Qt::AlignLeft | Qt::AlignVCenter,
      arabic ? QStringLiteral("جاري تنزيل التحديثات") : QStringLiteral("Downloading data\\textures.pak"));
  p.end();
  image.save(file, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || QString::fromLocal8Bit(argv[1]).startsWith(QStringLiteral("-"))) {
    std::fprintf(stderr,
                 "usage: skingen OUTDIR [--font-dir DIR | --preview PREFIX]\n"
                 "Draws the default skin's pictures into OUTDIR (created if needed); --preview also\n"
                 "writes PREFIX-en.png and PREFIX-ar.png, the window as it looks during a run.\n");
    return 2;
  }
  QString fontDir = QStringLiteral(GATEHOUSE_FONT_DIR);
  // Each option needs exactly four arguments in all, so --font-dir and --preview cannot be
  // combined.
  if (argc == 4 && QString::fromLocal8Bit(argv[2]) == QStringLiteral("--font-dir"))
    fontDir = QString::fromLocal8Bit(argv[3]);
  // Must come before QGuiApplication, which picks its platform plugin when constructed. Offscreen
  // lets the tool run without a display; a value already set wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);

  const auto family = [&](const char* file) {
    const int id = QFontDatabase::addApplicationFont(fontDir + QLatin1Char('/') + QString::fromLatin1(file));
    // A font that fails to load has the id -1, which yields an empty list, so the one check below
    // covers both a missing and an unusable file.
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
      std::fprintf(stderr, "skingen: cannot load %s from %s (fonts-dejavu-core)\n", file,
                   qPrintable(fontDir));
      std::exit(1);
    }
    return families.first();
  };
  const QString outDir = QString::fromLocal8Bit(argv[1]);
  const TSkin skin(outDir, family("DejaVuSans.ttf"), family("DejaVuSans-Bold.ttf"));
  // Also succeeds when the directory already exists. The fonts are loaded by now, so a missing
  // font ends the run before anything is created.
  if (!QDir().mkpath(outDir)) {
    std::fprintf(stderr, "skingen: cannot create %s\n", argv[1]);
    return 1;
  }
  const QImage background = skin.Background();
  // The bars are opaque: their corners take the colour of the status panel around total_progress
  // (163, 429); file_progress sits outside the panel, hidden.
  skin.ProgressBar(QStringLiteral("total_progress"), 359, 30, background.pixelColor(161, 444));
  skin.ProgressBar(QStringLiteral("file_progress"), 427, 23, QColor(12, 13, 17));
  skin.ActionButtons();
  skin.LayoutButtons();
  if (argc == 4 && QString::fromLocal8Bit(argv[2]) == QStringLiteral("--preview")) {
    skin.Preview(QString::fromLocal8Bit(argv[3]) + QStringLiteral("-en.png"), false);
    skin.Preview(QString::fromLocal8Bit(argv[3]) + QStringLiteral("-ar.png"), true);
  }
  return 0;
}
