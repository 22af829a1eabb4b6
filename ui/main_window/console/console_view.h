#pragma once

#include "rules/console_caret.h"
#include "rules/console_rows.h"
#include "ui/main_window/console/console_shaping.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QRawFont>
#include <QString>
#include <string>
#include <string_view>

class QMenu;
class QPainter;
class ConsoleScrollBar;

// The console pane: a read-only text that grows at its end, wrapped at the pane's width. It
// draws only the rows in view, so what an arrival costs does not depend on what is already
// shown, and it keeps the text once, as UTF-8, up to a bound past which the oldest lines go.
// The user can select, copy and scroll; a screen reader reads it through the accessible text
// interface.
class ConsoleView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ConsoleView(QWidget *parent = nullptr);
    ~ConsoleView() override;

    // The text is already decoded and its line breaks are '\n'.
    void appendText(const QString &text);
    // Bytes as the board sent them, in UTF-8, line breaks already '\n': no conversion on the
    // way in. A character cut short at the end of one arrival waits for its rest in the next; a
    // malformed byte shows as U+FFFD. Returns what was taken in, as UTF-8.
    std::string appendBytes(std::string_view bytes);
    void clear();
    QString toPlainText() const;

    // How much of what arrived is kept (console::HistoryBound says why the default). A smaller
    // bound takes effect at the next arrival.
    void setHistoryBound(const console::HistoryBound &bound) { m_rows.setBound(bound); }
    const console::HistoryBound &historyBound() const { return m_rows.bound(); }

    QString selectedText() const;
    bool hasSelectedText() const { return m_caret.hasSelection(); }
    void selectAll();
    void copy() const;
    QMenu *createStandardContextMenu();

    // Rows as displayed: a line wider than the pane takes several.
    int rowCount() const { return int(m_rows.rowCount()); }
    QString rowText(int row) const;
    // Whole rows that fit the pane.
    int rowsInView() const;
    // Bytes held for the text and its rows.
    std::size_t memoryUse() const { return m_rows.memoryBytes(); }

    // Offsets in UTF-16 units of the whole text, as QString and the accessibility layer count.
    int characterCount() const { return int(m_rows.text().utf16Size()); }
    QString textRange(int start, int end) const;
    int cursorPosition() const;
    void setCursorPosition(int position);
    void selection(int *start, int *end) const;
    void setSelection(int start, int end);
    int offsetAt(const QPoint &viewportPoint) const;
    QRect characterRect(int offset) const;  // in viewport coordinates
    int rowAtOffset(int offset) const;
    void rowBounds(int row, int *start, int *end) const;      // end excludes the line end
    void lineBounds(int offset, int *start, int *end) const;  // the line between line ends
    void wordBounds(int offset, int *start, int *end) const;
    void scrollToOffset(int offset);

    // The caret's moves, as the keys make them; extending keeps the selection's anchor.
    using Move = console::CaretMove;
    void moveCaret(Move move, bool extend);

protected:
    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void dropOldest(std::uint64_t cut);
    double frameRate() const;
    void keepOpaque();
    // What the accessibility layer is told of changes to the text (the caret's and the
    // selection's moves are told by setSelectionBytes).
    void appendUtf8(std::string_view utf8);  // whole characters only
    void announceInserted(int at, std::string_view utf8);
    void announceDropped(const QString &removed, bool selectionMoved);
    void announceSelection();
    void announceCaret();
    void relayout();
    void updateScrollRange();
    void scrollToEnd();
    void updateRowsFrom(int row);
    std::uint64_t byteAt(const QPoint &viewportPoint) const;
    void setSelectionBytes(std::uint64_t anchor, std::uint64_t position);
    // Repaints and tells a screen reader where the caret and the selection went from there.
    void selectionMoved(std::uint64_t anchor, std::uint64_t position);
    int toUtf16(std::uint64_t pos) const { return int(m_rows.text().utf16Before(pos)); }
    std::uint64_t toByte(int offset) const;
    void setPrimarySelection() const;
    void extendSelectionTo(std::uint64_t pos);
    void drawCaret(QPainter &painter) const;
    std::unique_ptr<console::ShapedRow> shapedRow(int row) const;  // null: the fast path draws it
    void drawShapedRow(QPainter &painter, const console::ShapedRow &shaped, int y,
                       bool lineEndSelected) const;

    console::ConsoleRows m_rows;
    std::string m_cutShort;  // the start of a character whose rest has not arrived
    console::Caret m_caret;  // over m_rows
    int m_rowHeight = 1;
    int m_ascent = 0;
    QRawFont m_rawFont;
    std::array<quint32, 128> m_asciiGlyphs{};  // 0: not in the font, drawn as text instead
    int m_layoutWidth = -1;
    bool m_selecting = false;
    QElapsedTimer m_sinceDoubleClick;
    QPoint m_doubleClickAt;
    QPoint m_lastDrag;
    QBasicTimer m_autoScroll;
    // The scroll bar moves and no pixel does: rows renumbered after a drop, or an arrival held.
    bool m_rebasing = false;
    // Arrivals are drawn at most once a screen frame: the first at once, those that follow
    // within the frame together at its end.
    QBasicTimer m_frame;
    bool m_behind = false;  // text arrived that the screen does not show yet (the bar is held)
    ConsoleScrollBar *m_bar;
};
