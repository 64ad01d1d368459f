/*
 * Draws the manager's pictures with QPainter. The small ones go through painted(), which hands a
 * cleared 32 x 32 pixmap to a drawing function and wraps the result as an icon; drawing functions
 * can thus be laid over each other within one call. tree_icon() and command_icon() choose a
 * picture by number and answer a null icon for a number they do not list. The splash picture is
 * painted on a larger pixmap of its own.
 */
#include "manager/gui/mgr_icons.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include "manager/core/mgr_commands.h"
#include "manager/core/tree_kinds.h"

namespace zub {

namespace {

constexpr int icon_size = 32;  // drawn large, scaled down by the views

const QColor ink(40, 52, 72);
const QColor paper(250, 250, 246);
const QColor tunnel(58, 110, 165);
const QColor gold(214, 164, 38);
const QColor green(46, 150, 70);
const QColor grey(130, 130, 130);
const QColor red(190, 50, 45);

template <class Draw>
QIcon painted(Draw draw) {
  QPixmap pixmap(icon_size, icon_size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p);
  // The painter ends before the icon copies the pixmap, so that no painter is still active on the
  // pixels they share.
  p.end();
  return QIcon(pixmap);
}

void draw_zub_badge(QPainter& p) {
  p.setPen(QPen(ink, 1.5));
  p.setBrush(tunnel);
  p.drawRoundedRect(QRectF(3, 3, 26, 26), 6, 6);
  p.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(10, 10), QPointF(22, 10), QPointF(10, 22), QPointF(22, 22)}));
}

// Two ends joined by a tube: a session.
void draw_session(QPainter& p, const QColor& body) {
  p.setPen(QPen(ink, 1.5));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(2, 9, 9, 14), 2, 2);
  p.drawRoundedRect(QRectF(21, 9, 9, 14), 2, 2);
  p.setBrush(body.lighter(140));
  p.drawRect(QRectF(11, 13, 10, 6));
}

// Goes over a finished draw_session(), so it must be drawn second. The disc covers 17 to 31 on
// both axes, and half of its 1.5 wide rim takes it to 31.75, just inside the 32 pixels.
void draw_state_mark(QPainter& p, bool running) {
  p.setPen(QPen(Qt::white, 1.5));
  if (running) {
    p.setBrush(green);
    p.drawEllipse(QRectF(17, 17, 14, 14));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({QPointF(22, 20.5), QPointF(22, 27.5), QPointF(28, 24)}));
  } else {
    p.setBrush(grey);
    p.drawEllipse(QRectF(17, 17, 14, 14));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(21, 21, 6, 6));
  }
}

void draw_key(QPainter& p) {
  p.setPen(QPen(ink, 1.5));
  p.setBrush(gold);
  p.drawEllipse(QRectF(3, 9, 13, 13));
  QPainterPath shaft;
  shaft.addRect(QRectF(15, 13.5, 14, 4));
  shaft.addRect(QRectF(23, 17, 3, 5));
  shaft.addRect(QRectF(27, 17, 2.5, 4));
  // The teeth start at y 17 and the shaft ends at 17.5; simplified() merges the overlapping
  // rectangles, or the ink outline would run across the joints.
  p.drawPath(shaft.simplified());
  p.setBrush(paper);
  p.drawEllipse(QRectF(6.5, 13, 4, 5));
}

void draw_certificate(QPainter& p, const QColor& seal) {
  p.setPen(QPen(ink, 1.5));
  p.setBrush(paper);
  p.drawRect(QRectF(3, 4, 26, 20));
  p.setPen(QPen(grey, 1.5));
  // The lines at y 9 and 13 run from x 7 to 25; the one at 17 stops at 15, short of the seal that
  // begins at x 17.
  for (int y : {9, 13, 17}) p.drawLine(QPointF(7, y), QPointF(y == 17 ? 15 : 25, y));
  p.setPen(QPen(ink, 1.2));
  p.setBrush(seal);
  p.drawEllipse(QRectF(17, 16, 11, 11));
  // The two ribbon ends mirror each other about x 22.5, the middle of the seal: 19 pairs with 26,
  // 18 with 27, 21 with 24.
  p.drawPolygon(QPolygonF({QPointF(19, 26), QPointF(18, 31), QPointF(21, 29.5), QPointF(22.5, 27)}));
  p.drawPolygon(QPolygonF({QPointF(26, 26), QPointF(27, 31), QPointF(24, 29.5), QPointF(22.5, 27)}));
}

void draw_partner(QPainter& p) {
  p.setPen(QPen(ink, 1.5));
  p.setBrush(QColor(120, 160, 200));
  p.drawEllipse(QRectF(11, 4, 10, 10));
  QPainterPath body;
  body.moveTo(5, 28);
  // Both control points lie at y 17, but the curve only rises to 0.25 * 28 + 0.75 * 17 = 19.75,
  // which leaves a gap below the head, whose ellipse ends at y 14.
  body.cubicTo(5, 17, 27, 17, 27, 28);
  body.closeSubpath();
  p.drawPath(body);
}

// A pane picture for the view commands: the upper, the lower or both panes filled.
QIcon pane_icon(bool upper, bool lower) {
  return painted([&](QPainter& p) {
    p.setPen(QPen(ink, 1.5));
    p.setBrush(paper);
    p.drawRect(QRectF(4, 4, 24, 24));
    p.setPen(Qt::NoPen);
    p.setBrush(tunnel);
    if (upper) p.drawRect(QRectF(6, 6, 20, lower ? 8.5 : 20));
    if (lower) p.drawRect(QRectF(6, upper ? 17.5 : 6, 20, upper ? 8.5 : 20));
    p.setPen(QPen(ink, 1.5));
    // With both panes the fills span y 6 to 14.5 and 17.5 to 26, so the divider at 16 has 1.5 free
    // on either side.
    if (upper && lower) p.drawLine(QPointF(4, 16), QPointF(28, 16));
  });
}

}  // namespace

QIcon tree_icon(int image) {
  switch (image) {
    case IMAGE_ROOT:
      return painted(draw_zub_badge);
    case IMAGE_SESSION:
      return painted([](QPainter& p) { draw_session(p, tunnel); });
    case IMAGE_RUNNING:
      return painted([](QPainter& p) {
        draw_session(p, tunnel);
        draw_state_mark(p, true);
      });
    case IMAGE_INSTALLED:
      return painted([](QPainter& p) {
        draw_session(p, tunnel);
        draw_state_mark(p, false);
      });
    case IMAGE_KEY:
      return painted(draw_key);
    case IMAGE_ROOT_CERT:
      return painted([](QPainter& p) { draw_certificate(p, red); });
    case IMAGE_CERT:
      return painted([](QPainter& p) { draw_certificate(p, tunnel); });
    case IMAGE_PARTNER:
      return painted(draw_partner);
    default:
      return {};
  }
}

QIcon command_icon(int command) {
  // The standard glyphs come from the application's current style, so the QApplication must exist
  // before this is called.
  QStyle* style = QApplication::style();
  switch (command) {
    case CM_FILENEW:
      return style->standardIcon(QStyle::SP_FileIcon);
    case CM_FILEOPEN:
      return style->standardIcon(QStyle::SP_DialogOpenButton);
    case CM_FILESAVE:
      return style->standardIcon(QStyle::SP_DialogSaveButton);
    case CM_BOTHPANES:
      return pane_icon(true, true);
    case CM_CONFIGPANE:
      return pane_icon(true, false);
    case CM_SESSIONSPANE:
      return pane_icon(false, true);
    case CM_HELPCONTENTS:
      return style->standardIcon(QStyle::SP_DialogHelpButton);
    default:
      return {};
  }
}

QIcon application_icon() { return painted(draw_zub_badge); }

QPixmap splash_picture() {
  QPixmap pixmap(400, 250);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 400, 250);
  sky.setColorAt(0, QColor(24, 44, 78));
  sky.setColorAt(1, QColor(38, 110, 140));
  // Covers the whole pixmap, whose contents are undefined until now; the translucent shapes below
  // blend with this gradient.
  p.fillRect(pixmap.rect(), sky);
  // A tunnel between two ends, the suite's picture.
  p.setPen(QPen(QColor(255, 255, 255, 90), 2));
  p.setBrush(QColor(255, 255, 255, 30));
  p.drawRoundedRect(QRectF(40, 170, 60, 40), 6, 6);
  p.drawRoundedRect(QRectF(300, 170, 60, 40), 6, 6);
  // The tube spans x 100 to 300, exactly between the boxes, and its middle, y 190, is theirs too.
  p.drawRect(QRectF(100, 182, 200, 16));
  p.setPen(Qt::white);
  QFont title = p.font();
  title.setPointSize(40);
  title.setBold(true);
  p.setFont(title);
  p.drawText(QRectF(0, 40, 400, 60), Qt::AlignCenter, "ZUB");
  // Each font starts as a copy of the painter's current one, so bold has to be switched off here;
  // the small font below then inherits the plain weight.
  QFont subtitle = p.font();
  subtitle.setPointSize(15);
  subtitle.setBold(false);
  p.setFont(subtitle);
  p.drawText(QRectF(0, 100, 400, 30), Qt::AlignCenter, "Service Manager");
  QFont small = p.font();
  small.setPointSize(9);
  p.setFont(small);
  p.drawText(QRectF(0, 132, 400, 20), Qt::AlignCenter,
             QStringLiteral("Secure tunnel suite, version %1").arg(ZUB_VERSION));
  return pixmap;
}

}  // namespace zub
