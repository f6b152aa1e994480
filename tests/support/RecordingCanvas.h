/*
 * Records drawing calls instead of painting pixels, so a test can check what was drawn, where and
 * in which order. Each drawing call or font selection becomes one Op in a single list, which
 * texts() and lastTextAt() search through ops(kind). Text is stored with the font selected before
 * it.
 */
#pragma once

#include <vector>

#include "qc/ICanvas.h"
#include "qc/TextItem.h"

// A canvas that remembers what was drawn on it, in order.
class RecordingCanvas final : public ICanvas {
 public:
  // The drawing calls fill this by position, so reordering the fields means changing those calls
  // too.
  struct Op {
    enum class Kind { Fill, Line, Ellipse, Font, Text } kind;
    QRect rect;
    QPoint from;
    QPoint to;
    QRgb color = 0;
    int penWidth = 0;
    Font font = Font::Panel;
    QString text;
  };

  RecordingCanvas(int width, int height) : m_width(width), m_height(height) {}

  int width() const override { return m_width; }
  int height() const override { return m_height; }
  void fillRect(const QRect& rect, QRgb color) override { add({Op::Kind::Fill, rect, {}, {}, color, 0, {}, {}}); }
  void drawLine(QPoint from, QPoint to, QRgb color, int penWidth) override {
    add({Op::Kind::Line, {}, from, to, color, penWidth, {}, {}});
  }
  void drawEllipse(const QRect& bounds, QRgb fill) override {
    add({Op::Kind::Ellipse, bounds, {}, {}, fill, 1, {}, {}});
  }
  void selectFont(Font font) override {
    m_font = font;
    add({Op::Kind::Font, {}, {}, {}, 0, 0, font, {}});
  }
  void drawText(int x, int y, const QString& text, QRgb color) override {
    add({Op::Kind::Text, {}, QPoint(x, y), {}, color, 0, m_font, text});
  }
  QRect takeDirty() override {
    // The whole canvas is reported dirty on each call, drawn on or not; only the count changes.
    ++m_blits;
    return QRect(0, 0, m_width, m_height);
  }

  const std::vector<Op>& ops() const { return m_ops; }
  std::vector<Op> ops(Op::Kind kind) const {
    std::vector<Op> out;
    for (const Op& op : m_ops) {
      if (op.kind == kind) out.push_back(op);
    }
    return out;
  }
  std::vector<TextItem> texts() const {
    std::vector<TextItem> out;
    for (const Op& op : ops(Op::Kind::Text)) out.push_back(TextItem{op.text, op.color, op.from.x(), op.from.y()});
    return out;
  }
  // The last text drawn at (x, y), or nothing.
  std::optional<TextItem> lastTextAt(int x, int y) const {
    // A later match replaces an earlier one: "A" then "B" at (10, 20) gives "B".
    std::optional<TextItem> found;
    for (const TextItem& t : texts()) {
      if (t.x == x && t.y == y) found = t;
    }
    return found;
  }
  int blits() const { return m_blits; }
  void clear() {
    // The selected font stays, so text drawn next is still recorded with it.
    m_ops.clear();
    m_blits = 0;
  }

 private:
  void add(Op op) { m_ops.push_back(std::move(op)); }

  int m_width;
  int m_height;
  Font m_font = Font::Panel;
  std::vector<Op> m_ops;
  int m_blits = 0;
};
