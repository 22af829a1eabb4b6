#include "ui/main_window/console/console_view.h"

#include "rules/utf8.h"

#include <algorithm>

#include <QAccessible>
#include <QClipboard>
#include <QGlyphRun>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QStyleHints>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <cmath>
#include <vector>

namespace {

constexpr int kMargin = 4;  // around the text, as in the toolkit's own text panes
constexpr int kTabColumns = 8;

// The keys that move the caret, as the platform binds them for its text panes; with the
// select binding they extend the selection.
struct CaretKey {
    QKeySequence::StandardKey move;
    QKeySequence::StandardKey select;
    ConsoleView::Move what;
};
constexpr CaretKey kCaretKeys[] = {
    {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, ConsoleView::Move::NextCharacter},
    {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar,
     ConsoleView::Move::PreviousCharacter},
    {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, ConsoleView::Move::NextWord},
    {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord,
     ConsoleView::Move::PreviousWord},
    {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, ConsoleView::Move::NextRow},
    {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine,
     ConsoleView::Move::PreviousRow},
    {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, ConsoleView::Move::NextPage},
    {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage,
     ConsoleView::Move::PreviousPage},
    {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, ConsoleView::Move::RowStart},
    {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, ConsoleView::Move::RowEnd},
    {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument,
     ConsoleView::Move::TextStart},
    {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument,
     ConsoleView::Move::TextEnd},
};

}  // namespace

// The console's scroll bar. Each arrival changes its range and its value, and Qt repaints a
// scroll bar for each change, along with whatever lies under it (the pane's frame, the
// window's background), as a scroll bar is not opaque. This one is: it fills its background
// itself. While an arrival is taken in it is held: it repaints only once the arrival is in
// (or at the frame's end, when the console holds its arrivals back), and only if its look
// changed; with a long text the handle stays put as rows are added. It keeps its last picture
// for the repaints that come all the same. Pointed at or dragged, it is drawn as usual.
class ConsoleScrollBar : public QScrollBar {
public:
    explicit ConsoleScrollBar(QWidget *parent) : QScrollBar(Qt::Vertical, parent) {}

    void hold() { m_held = true; }
    void release()
    {
        m_held = false;
        if (m_picture.isNull() || look() != m_shown)
            update();
    }

protected:
    void sliderChange(SliderChange change) override
    {
        if (!m_held)
            QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), palette().brush(backgroundRole()));
        if (underMouse() || isSliderDown()) {
            painter.end();
            m_picture = QPixmap();
            QScrollBar::paintEvent(event);
            return;
        }
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.subControls = QStyle::SC_All;
        option.activeSubControls = QStyle::SC_None;
        const Look now = look();
        if (m_picture.isNull() || m_picture.deviceIndependentSize() != QSizeF(size())
            || now != m_shown) {
            m_picture = QPixmap(size() * devicePixelRatio());
            m_picture.setDevicePixelRatio(devicePixelRatio());
            m_picture.fill(palette().color(backgroundRole()));
            QPainter drawing(&m_picture);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &drawing, this);
            m_shown = now;
        }
        painter.drawPixmap(0, 0, m_picture);
    }

private:
    // What the style draws from: the handle, the arrows that turn off at either end, the state
    // (enabled, active window) and the colours.
    struct Look {
        QRect handle;
        bool atStart, atEnd;
        int state;
        qint64 palette;
        qreal ratio;
        bool operator!=(const Look &o) const
        {
            return handle != o.handle || atStart != o.atStart || atEnd != o.atEnd
                || state != o.state || palette != o.palette || ratio != o.ratio;
        }
        bool operator==(const Look &o) const { return !(*this != o); }
    };
    Look look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        this),
                value() <= minimum(),
                value() >= maximum(),
                int(option.state),
                palette().cacheKey(),
                devicePixelRatio()};
    }

    bool m_held = false;
    QPixmap m_picture;
    Look m_shown{};
};

ConsoleView::ConsoleView(QWidget *parent)
    : QAbstractScrollArea(parent),
      m_caret(m_rows,
              {console::unicodeBoundaries,
               [this](std::size_t row, std::uint64_t pos) -> std::optional<double> {
                   if (const auto shaped = shapedRow(int(row)))
                       return shaped->xOf(pos);
                   return std::nullopt;
               },
               [this](std::size_t row, double x) -> std::optional<std::uint64_t> {
                   if (const auto shaped = shapedRow(int(row)))
                       return shaped->byteAtX(x);
                   return std::nullopt;
               }}),
      m_bar(new ConsoleScrollBar(this))
{
    setVerticalScrollBar(m_bar);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    keepOpaque();
    relayout();
}

ConsoleView::~ConsoleView() = default;

void ConsoleView::appendText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    appendUtf8(std::string_view(utf8.constData(), size_t(utf8.size())));
}

std::string ConsoleView::appendBytes(std::string_view bytes)
{
    std::string text;
    text.reserve(m_cutShort.size() + bytes.size());
    std::string_view rest = bytes;
    std::string joined;
    if (!m_cutShort.empty()) {
        joined = m_cutShort + std::string(bytes);
        m_cutShort.clear();
        rest = joined;
    }
    while (!rest.empty()) {
        const unicode::CodePoint c = unicode::decodeUtf8(rest);
        const auto lead = static_cast<unsigned char>(rest.front());
        const std::size_t whole = std::size_t(unicode::utf8SequenceLength(lead));
        if (c.value == 0xFFFD && c.length == 1 && whole > rest.size()
            && std::all_of(rest.begin() + 1, rest.end(), [](char b) {
                   return unicode::isContinuation(static_cast<unsigned char>(b));
               })) {
            m_cutShort.assign(rest);  // the rest of this character comes with the next arrival
            break;
        }
        if (c.value == 0xFFFD && c.length == 1)
            text += "\xEF\xBF\xBD";
        else
            text.append(rest.substr(0, std::size_t(c.length)));
        rest.remove_prefix(std::size_t(c.length));
    }
    appendUtf8(text);
    return text;
}

void ConsoleView::appendUtf8(std::string_view utf8)
{
    if (utf8.empty())
        return;
    QScrollBar *bar = verticalScrollBar();
    // While the button is held the user is selecting: the text must not move under the mouse.
    const bool following = !m_selecting && bar->value() >= bar->maximum();
    // Within a frame of the last drawing, the screen waits for the frame's end (timerEvent).
    const bool drawNow = !m_frame.isActive();
    m_bar->hold();
    if (drawNow)
        m_frame.start(qMax(1, qRound(1000.0 / frameRate())), Qt::PreciseTimer, this);
    else
        m_behind = true;
    const int insertedAt = characterCount();
    int firstChanged = rowCount() - 1;  // rows before the last one never change
    m_rows.append(utf8);
    announceInserted(insertedAt, utf8);
    if (const std::uint64_t cut = m_rows.cutForBound()) {
        const std::size_t rowsBefore = m_rows.rowCount();
        dropOldest(cut);
        firstChanged = qMax(0, firstChanged - int(rowsBefore - m_rows.rowCount()));
    }
    m_rebasing = !drawNow;  // held: the scroll below moves no pixels
    updateScrollRange();
    if (following)
        scrollToEnd();  // moves the pixels already drawn; only the new rows get painted
    m_rebasing = false;
    if (drawNow) {
        m_bar->release();
        updateRowsFrom(firstChanged);
    }
}

// The text area and the scroll bar paint every pixel they cover, so that nothing under them is
// repainted with them. (A style sheet would turn the attribute off as it polishes them: the
// window gives its controls none.)
void ConsoleView::keepOpaque()
{
    for (QWidget *part : {viewport(), static_cast<QWidget *>(m_bar)}) {
        if (!part->testAttribute(Qt::WA_OpaquePaintEvent))
            part->setAttribute(Qt::WA_OpaquePaintEvent);
    }
}

double ConsoleView::frameRate() const
{
    const QScreen *shown = screen();
    return shown && shown->refreshRate() >= 1 ? shown->refreshRate() : 60.0;
}

// The oldest rows go. What stays keeps its place on screen and its selection; the rows and the
// offsets that count from the start of the text are renumbered, and a screen reader told.
void ConsoleView::dropOldest(std::uint64_t cut)
{
    const QString removed = QAccessible::isActive() ? textRange(0, toUtf16(cut)) : QString();
    const bool hadSelection = hasSelectedText();
    const console::ConsoleRows::Dropped dropped = m_rows.dropBefore(cut);
    m_caret.dropped(dropped.bytes);
    QScrollBar *bar = verticalScrollBar();
    const int top = bar->value();
    const bool topKept = top >= int(dropped.rows);
    m_rebasing = true;
    bar->setValue(topKept ? top - int(dropped.rows) : 0);
    m_rebasing = false;
    if (!topKept && !m_behind)
        viewport()->update();  // the rows shown went: the first ones kept show instead
    announceDropped(removed, hadSelection);
}

void ConsoleView::announceInserted(int at, std::string_view utf8)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleTextInsertEvent inserted(this, at,
                                        QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
    QAccessible::updateAccessibility(&inserted);
}

// The removed text, then where the caret and the selection now stand in offsets: they count
// from the start of the text, so they moved without the caret moving.
void ConsoleView::announceDropped(const QString &removed, bool selectionMoved)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleTextRemoveEvent gone(this, 0, removed);
    QAccessible::updateAccessibility(&gone);
    if (selectionMoved)
        announceSelection();
    announceCaret();
}

// Where the selection and the caret stand, in the offsets a screen reader counts.
void ConsoleView::announceSelection()
{
    int start = 0, end = 0;
    selection(&start, &end);
    QAccessibleTextSelectionEvent selected(this, start, end);
    selected.setCursorPosition(cursorPosition());
    QAccessible::updateAccessibility(&selected);
}

void ConsoleView::announceCaret()
{
    QAccessibleTextCursorEvent moved(this, cursorPosition());
    QAccessible::updateAccessibility(&moved);
}

void ConsoleView::clear()
{
    m_rows.clear();
    m_cutShort.clear();
    m_caret.reset();
    m_selecting = false;
    updateScrollRange();
    viewport()->update();
}

QString ConsoleView::toPlainText() const
{
    QByteArray all;
    all.reserve(qsizetype(m_rows.size()));
    m_rows.text().forEachSpan(0, m_rows.size(), [&all](std::string_view span) {
        all.append(span.data(), qsizetype(span.size()));
    });
    return QString::fromUtf8(all);
}

QString ConsoleView::selectedText() const
{
    const console::ByteSpan selected = m_caret.selection();
    const std::string bytes = m_rows.text().bytes(selected.start, selected.end);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

void ConsoleView::selectAll()
{
    setSelectionBytes(0, m_rows.size());
    setPrimarySelection();
}

void ConsoleView::copy() const
{
    if (hasSelectedText())
        QGuiApplication::clipboard()->setText(selectedText());
}

QMenu *ConsoleView::createStandardContextMenu()
{
    auto *menu = new QMenu(this);
    QAction *copyAction = menu->addAction(QStringLiteral("Copiar"), this, [this] { copy(); });
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelectedText());
    QAction *all =
        menu->addAction(QStringLiteral("Selecionar tudo"), this, [this] { selectAll(); });
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(m_rows.size() > 0);
    return menu;
}

QString ConsoleView::rowText(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const std::string bytes = m_rows.rowBytes(size_t(row));
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

int ConsoleView::rowsInView() const
{
    return qMax(1, (viewport()->height() - 2 * kMargin) / m_rowHeight);
}

QString ConsoleView::textRange(int start, int end) const
{
    const std::string bytes = m_rows.text().bytes(toByte(start), toByte(end));
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

int ConsoleView::cursorPosition() const
{
    return toUtf16(m_caret.position());
}

void ConsoleView::setCursorPosition(int position)
{
    const std::uint64_t at = toByte(position);
    setSelectionBytes(at, at);
}

void ConsoleView::selection(int *start, int *end) const
{
    const console::ByteSpan selected = m_caret.selection();
    *start = toUtf16(selected.start);
    *end = toUtf16(selected.end);
}

void ConsoleView::setSelection(int start, int end)
{
    setSelectionBytes(toByte(start), toByte(end));
}

int ConsoleView::offsetAt(const QPoint &viewportPoint) const
{
    return toUtf16(byteAt(viewportPoint));
}

QRect ConsoleView::characterRect(int offset) const
{
    const std::uint64_t at = toByte(offset);
    const size_t row = m_rows.rowAt(at);
    const int top = kMargin + (int(row) - verticalScrollBar()->value()) * m_rowHeight;
    if (const auto shaped = shapedRow(int(row))) {
        const double left = shaped->xOf(at);
        const std::uint64_t next = std::min<std::uint64_t>(
            m_rows.size(),
            at
                + std::uint64_t(unicode::utf8SequenceLength(
                    static_cast<unsigned char>(at < m_rows.size() ? m_rows.text().at(at) : 0))));
        const double right = shaped->xOf(next);
        return QRect(int(std::floor(kMargin + std::min(left, right))), top,
                     qMax(1, int(std::ceil(std::abs(right - left)))), m_rowHeight);
    }
    double x = -1, w = 0, rowWidth = 0;
    m_rows.walkRow(row, [&](std::uint64_t pos, char32_t, double cx, double cw) {
        if (pos == at) {
            x = cx;
            w = cw;
        }
        rowWidth = cx + cw;
    });
    if (x < 0)
        x = rowWidth;  // the line end, or the end of the text
    const int y = kMargin + (int(row) - verticalScrollBar()->value()) * m_rowHeight;
    return QRect(int(std::floor(kMargin + x)), y, qMax(1, int(std::ceil(w))), m_rowHeight);
}

int ConsoleView::rowAtOffset(int offset) const
{
    return int(m_rows.rowAt(toByte(offset)));
}

void ConsoleView::rowBounds(int row, int *start, int *end) const
{
    *start = toUtf16(m_rows.rowStart(size_t(row)));
    *end = toUtf16(m_rows.rowEnd(size_t(row)));
}

void ConsoleView::lineBounds(int offset, int *start, int *end) const
{
    const console::ByteSpan line = m_caret.lineAt(toByte(offset));
    *start = toUtf16(line.start);
    *end = toUtf16(line.end);
}

void ConsoleView::wordBounds(int offset, int *start, int *end) const
{
    const console::ByteSpan word = m_caret.wordAt(toByte(offset));
    *start = toUtf16(word.start);
    *end = toUtf16(word.end);
}

void ConsoleView::scrollToOffset(int offset)
{
    const int row = rowAtOffset(offset);
    QScrollBar *bar = verticalScrollBar();
    if (row < bar->value())
        bar->setValue(row);
    else if (row >= bar->value() + rowsInView())
        bar->setValue(row - rowsInView() + 1);
}

void ConsoleView::paintEvent(QPaintEvent *event)
{
    QPainter p(viewport());
    const QPalette &pal = palette();
    p.fillRect(event->rect(), pal.brush(QPalette::Base));
    p.setFont(font());
    const std::uint64_t selStart = m_caret.selection().start;
    const std::uint64_t selEnd = m_caret.selection().end;
    const QColor text = pal.color(QPalette::Text);
    const QColor selectedText = pal.color(QPalette::HighlightedText);
    const double blank = m_rows.advances().of(' ');

    // Printable ASCII goes straight to glyphs at the places the wrapping measured (no shaping
    // per paint); anything else is drawn one character at a time, so font fallback still works.
    struct Glyphs {
        QList<quint32> indexes;
        QList<QPointF> positions;
    };
    struct Other {
        QPointF at;
        QString text;
        bool selected;
    };
    Glyphs plain, chosen;
    std::vector<Other> others;
    const int rows = rowCount();
    const int bottom = qMin(event->rect().bottom(), viewport()->height());
    int y = kMargin;
    for (int row = verticalScrollBar()->value(); row < rows && y <= bottom;
         ++row, y += m_rowHeight) {
        if (y + m_rowHeight < event->rect().top())
            continue;
        plain.indexes.clear();
        plain.positions.clear();
        chosen.indexes.clear();
        chosen.positions.clear();
        others.clear();
        const double baseline = y + m_ascent;
        double selX0 = -1, selX1 = -1, rowWidth = 0;
        bool shaped = false;
        m_rows.walkRow(size_t(row), [&](std::uint64_t pos, char32_t c, double x, double w) {
            shaped = shaped || console::needsShaping(c);
            const bool selected = pos >= selStart && pos < selEnd;
            if (selected) {
                if (selX0 < 0)
                    selX0 = x;
                selX1 = x + w;
            }
            rowWidth = x + w;
            if (c == ' ' || c == '\t')
                return;
            const QPointF at(kMargin + x, baseline);
            if (c < 0x7F && c > 0x20 && m_asciiGlyphs[c] != 0) {
                Glyphs &g = selected ? chosen : plain;
                g.indexes.append(m_asciiGlyphs[c]);
                g.positions.append(at);
                return;
            }
            const char32_t shown = unicode::shownAs(c);
            others.push_back({at, QString::fromUcs4(&shown, 1), selected});
        });
        const std::uint64_t lineEnd = m_rows.rowEnd(size_t(row));
        const bool lineEndSelected =
            lineEnd < m_rows.rowNext(size_t(row)) && lineEnd >= selStart && lineEnd < selEnd;
        if (shaped) {
            drawShapedRow(p, *shapedRow(row), y, lineEndSelected);
            continue;
        }
        if (lineEndSelected) {
            if (selX0 < 0)
                selX0 = rowWidth;
            selX1 = rowWidth + blank;  // the selected line end shows as one blank
        }
        if (selX0 >= 0)
            p.fillRect(QRectF(kMargin + selX0, y, selX1 - selX0, m_rowHeight),
                       pal.brush(QPalette::Highlight));
        for (const Glyphs *g : {&plain, &chosen}) {
            if (g->indexes.isEmpty())
                continue;
            QGlyphRun run;
            run.setRawFont(m_rawFont);
            run.setGlyphIndexes(g->indexes);
            run.setPositions(g->positions);
            p.setPen(g == &chosen ? selectedText : text);
            p.drawGlyphRun(QPointF(0, 0), run);
        }
        for (const Other &other : others) {
            p.setPen(other.selected ? selectedText : text);
            p.drawText(other.at, other.text);
        }
    }
    if (hasFocus())
        drawCaret(p);
}

std::unique_ptr<console::ShapedRow> ConsoleView::shapedRow(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    bool shaped = false;
    m_rows.walkRow(size_t(row), [&shaped](std::uint64_t, char32_t c, double, double) {
        shaped = shaped || console::needsShaping(c);
    });
    if (!shaped)
        return nullptr;
    auto out = std::make_unique<console::ShapedRow>();
    m_rows.walkRow(size_t(row), [&out](std::uint64_t pos, char32_t c, double, double) {
        out->add(pos, c == '\t' ? c : unicode::shownAs(c));
    });
    out->layOut(font(), kTabColumns * m_rows.advances().of(' '), m_ascent,
                m_rows.rowEnd(size_t(row)));
    return out;
}

void ConsoleView::drawShapedRow(QPainter &painter, const console::ShapedRow &shaped, int y,
                                bool lineEndSelected) const
{
    const QPalette &pal = palette();
    QList<QTextLayout::FormatRange> selected;
    int from = 0, to = 0;
    shaped.indexRange(m_caret.selection().start, m_caret.selection().end, &from, &to);
    if (to > from) {
        QTextLayout::FormatRange range;
        range.start = from;
        range.length = to - from;
        range.format.setBackground(pal.brush(QPalette::Highlight));
        range.format.setForeground(pal.brush(QPalette::HighlightedText));
        selected << range;
    }
    painter.setPen(pal.color(QPalette::Text));
    shaped.layout().draw(&painter, QPointF(kMargin, y), selected);
    if (lineEndSelected && shaped.layout().lineCount() > 0) {
        const double end = shaped.layout().lineAt(0).naturalTextWidth();
        painter.fillRect(QRectF(kMargin + end, y, m_rows.advances().of(' '), m_rowHeight),
                         pal.brush(QPalette::Highlight));
    }
}

void ConsoleView::drawCaret(QPainter &painter) const
{
    const int row = int(m_rows.rowAt(m_caret.position())) - verticalScrollBar()->value();
    if (row < 0 || row >= rowsInView() + 1)
        return;
    const int x = kMargin + int(std::floor(m_caret.xOf(m_caret.position())));
    const int y = kMargin + row * m_rowHeight;
    painter.fillRect(QRect(x, y, 1, m_rowHeight), palette().color(QPalette::Text));
}

bool ConsoleView::event(QEvent *event)
{
    if (event->type() != QEvent::Paint)
        return QAbstractScrollArea::event(event);
    // The pane is black to its edge: the frame takes the text area's colour. The focus shows
    // as a thin line in the highlight colour over it; the text area under it is not touched.
    QPainter p(this);
    p.fillRect(rect(), palette().brush(QPalette::Base));
    if (hasFocus()) {
        p.setPen(palette().color(QPalette::Highlight));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    return true;
}

void ConsoleView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    update();
    viewport()->update();
}

void ConsoleView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    update();
    viewport()->update();
}

void ConsoleView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (viewport()->width() != m_layoutWidth)
        relayout();
    else
        updateScrollRange();
}

void ConsoleView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayout();
}

void ConsoleView::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    for (const CaretKey &key : kCaretKeys) {
        if (event == key.move || event == key.select) {
            moveCaret(key.what, event == key.select);
            return;
        }
    }
    event->ignore();
}

void ConsoleView::moveCaret(Move move, bool extend)
{
    const std::uint64_t anchor = m_caret.anchor(), position = m_caret.position();
    m_caret.move(move, extend, rowsInView());
    selectionMoved(anchor, position);
    scrollToOffset(cursorPosition());
    if (extend)
        setPrimarySelection();
}

void ConsoleView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPoint point = event->position().toPoint();
    const std::uint64_t at = byteAt(point);
    const bool third = m_sinceDoubleClick.isValid()
        && m_sinceDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval()
        && (point - m_doubleClickAt).manhattanLength()
            <= QGuiApplication::styleHints()->startDragDistance();
    m_sinceDoubleClick.invalidate();
    const std::uint64_t anchor = m_caret.anchor(), position = m_caret.position();
    m_caret.press(at,
                  third                                        ? console::Caret::Press::Line
                      : event->modifiers() & Qt::ShiftModifier ? console::Caret::Press::Extend
                                                               : console::Caret::Press::Place);
    selectionMoved(anchor, position);
    m_selecting = true;
    m_lastDrag = point;
}

void ConsoleView::extendSelectionTo(std::uint64_t pos)
{
    const std::uint64_t anchor = m_caret.anchor(), position = m_caret.position();
    m_caret.dragTo(pos);
    selectionMoved(anchor, position);
}

void ConsoleView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    m_lastDrag = event->position().toPoint();
    extendSelectionTo(byteAt(m_lastDrag));
    const bool outside = m_lastDrag.y() < 0 || m_lastDrag.y() >= viewport()->height();
    if (outside && !m_autoScroll.isActive())
        m_autoScroll.start(50, this);
    else if (!outside)
        m_autoScroll.stop();
}

void ConsoleView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_selecting)
        return;
    m_selecting = false;
    m_autoScroll.stop();
    setPrimarySelection();
}

void ConsoleView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const std::uint64_t anchor = m_caret.anchor(), position = m_caret.position();
    m_caret.pickWord(byteAt(event->position().toPoint()));
    selectionMoved(anchor, position);
    m_selecting = true;  // the release hands the word to the primary selection
    m_sinceDoubleClick.start();
    m_doubleClickAt = event->position().toPoint();
}

void ConsoleView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ConsoleView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_frame.timerId()) {
        // What arrived during the frame is drawn now, at once; a frame without arrivals ends
        // the wait, and the next arrival is drawn when it comes.
        if (m_behind) {
            m_behind = false;
            m_bar->release();
            viewport()->update();
        } else {
            m_frame.stop();
        }
        return;
    }
    if (event->timerId() != m_autoScroll.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    QScrollBar *bar = verticalScrollBar();
    bar->triggerAction(m_lastDrag.y() < 0 ? QAbstractSlider::SliderSingleStepSub
                                          : QAbstractSlider::SliderSingleStepAdd);
    extendSelectionTo(byteAt(m_lastDrag));
}

void ConsoleView::scrollContentsBy(int, int dy)
{
    if (m_rebasing)
        return;
    if (m_behind) {
        viewport()->update();  // the user scrolled while arrivals are held: all of it, now
        return;
    }
    // The top margin stays blank, so only the band below it moves.
    QWidget *area = viewport();
    if (qAbs(dy) <= rowsInView())
        area->scroll(0, dy * m_rowHeight,
                     QRect(0, kMargin, area->width(), area->height() - kMargin));
    else
        area->update();
}

void ConsoleView::updateRowsFrom(int row)
{
    if (m_behind)
        return;
    // Only the rows that changed: below the last one the pane is blank already, and what is
    // repainted is also what goes to the screen.
    QWidget *area = viewport();
    const int first = verticalScrollBar()->value();
    const int top = qMax(0, kMargin + (row - first) * m_rowHeight);
    const int bottom = qMin(area->height(), kMargin + (rowCount() - first) * m_rowHeight);
    if (top < bottom)
        area->update(0, top, area->width(), bottom - top);
}

void ConsoleView::relayout()
{
    const QFontMetricsF metrics(font());
    m_rowHeight = qMax(1, int(std::ceil(metrics.lineSpacing())));
    m_ascent = int(std::ceil(metrics.ascent()));
    m_rawFont = QRawFont::fromFont(font());
    m_asciiGlyphs.fill(0);
    QString ascii;
    for (char c = 0x21; c < 0x7F; ++c)
        ascii += QLatin1Char(c);
    const QList<quint32> glyphs = m_rawFont.glyphIndexesForString(ascii);
    for (qsizetype i = 0; i < glyphs.size() && i < ascii.size(); ++i)
        m_asciiGlyphs[size_t(0x21 + i)] = glyphs[i];
    // Printable ASCII in one call to the font, not a text layout each: the same advances.
    std::array<double, 128> printable{};
    const QList<quint32> asciiGlyphs = m_rawFont.glyphIndexesForString(QStringLiteral(" ") + ascii);
    if (asciiGlyphs.size() == 1 + ascii.size()) {
        const QList<QPointF> widths = m_rawFont.advancesForGlyphIndexes(asciiGlyphs);
        for (qsizetype i = 0; i < widths.size(); ++i)
            printable[size_t(0x20 + i)] = asciiGlyphs[i] ? widths[i].x() : 0;
    }
    const console::Advances advances(
        [metrics, printable](char32_t c) {
            if (c >= 0x20 && c < 0x7F && printable[c] > 0)
                return printable[c];
            const char32_t shown = unicode::shownAs(c);
            return metrics.horizontalAdvance(QString::fromUcs4(&shown, 1));
        },
        kTabColumns);

    QScrollBar *bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    const std::uint64_t top = m_rows.rowStart(size_t(qBound(0, bar->value(), rowCount() - 1)));
    m_layoutWidth = viewport()->width();
    m_rows.setLayout(qMax(1, m_layoutWidth - 2 * kMargin), advances);
    // The scroll bar may come or go here, which narrows or widens the pane and lays it out
    // once more from within.
    updateScrollRange();
    if (atEnd)
        scrollToEnd();
    else
        bar->setValue(int(m_rows.rowAt(top)));
    viewport()->update();
}

void ConsoleView::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    const int inView = rowsInView();
    bar->setSingleStep(1);
    bar->setPageStep(inView);
    bar->setRange(0, qMax(0, rowCount() - inView));
}

void ConsoleView::scrollToEnd()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

std::uint64_t ConsoleView::byteAt(const QPoint &viewportPoint) const
{
    const int row = verticalScrollBar()->value()
        + int(std::floor(double(viewportPoint.y() - kMargin) / m_rowHeight));
    if (row < 0)
        return 0;
    if (row >= rowCount())
        return m_rows.size();
    return m_caret.nearestByte(std::size_t(row), viewportPoint.x() - kMargin);
}

void ConsoleView::setSelectionBytes(std::uint64_t anchor, std::uint64_t position)
{
    const std::uint64_t wasAnchor = m_caret.anchor(), wasPosition = m_caret.position();
    m_caret.select(anchor, position);
    selectionMoved(wasAnchor, wasPosition);
}

void ConsoleView::selectionMoved(std::uint64_t anchor, std::uint64_t position)
{
    if (anchor == m_caret.anchor() && position == m_caret.position())
        return;
    const bool hadSelection = anchor != position;
    const std::uint64_t oldStart = std::min(anchor, position);
    const std::uint64_t oldEnd = std::max(anchor, position);
    const bool caretMoved = position != m_caret.position();
    viewport()->update();
    if (!QAccessible::isActive())
        return;
    // A screen reader reads the line, word or character it lands on from the caret's moves,
    // and what is selected from the selection's.
    const console::ByteSpan now = m_caret.selection();
    const bool selectionChanged =
        (hadSelection || hasSelectedText()) && (oldStart != now.start || oldEnd != now.end);
    if (selectionChanged)
        announceSelection();
    if (caretMoved)
        announceCaret();
}

std::uint64_t ConsoleView::toByte(int offset) const
{
    return offset <= 0 ? 0 : m_rows.text().byteAtUtf16(std::uint64_t(offset));
}

void ConsoleView::setPrimarySelection() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (hasSelectedText() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}
