#pragma once
// TImage: a windowless control that shows a picture, the base of the image button.
//
// The picture is copied in. With AutoSize on, the control takes the picture's size whenever the
// picture changes. A click is a left press on the control followed by a left release over it;
// the clicked signal runs before MouseUp, so a click handler still sees the pressed state.
// UI thread only.

#include <QImage>
#include <QWidget>

namespace gatehouse {

class TImage : public QWidget {
  Q_OBJECT

 public:
  explicit TImage(QWidget* parent = nullptr);

  void SetPicture(const QImage& picture);
  const QImage& Picture() const { return FPicture; }

  void SetAutoSize(bool autoSize);
  bool AutoSize() const { return FAutoSize; }

 signals:
  void clicked();
  void mouseEntered();
  void mouseLeft();

 protected:
  // Overridable like the press and release of a VCL image; x and y are control coordinates.
  virtual void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  virtual void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);

  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QImage FPicture;
  bool FAutoSize = false;
  bool FLeftDown = false;  // the left button went down on this control
};

}  // namespace gatehouse
