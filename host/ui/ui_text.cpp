// Styled text, clipboard and drops (see ui_text.h). The bytes and one style
// index per byte are the truth. Lines are kept as the text changes: an edit
// wraps again from the start of the paragraph it touches (lines before a CR
// never look past it) until a line start meets one of the old layout, so
// appending to or trimming a long transcript costs the lines it changes.
// The QTextEdit holds only the lines in view, rebuilt from the bytes when
// the view or what lies in it changes, and never takes input itself.
// Wrapping follows the usual rule: a line ends after a CR, or at the last
// blank that still fits, or, for a word wider than the view, at the last
// character that fits.
#include "host/ui/ui_text.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFontMetrics>
#include <QMimeData>
#include <QTextCharFormat>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QScrollBar>
#include <QTextEdit>
#include <QTextFrame>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <unordered_map>

#include "host/file_path.h"
#include "host/file_root.h"
#include "host/mac_roman.h"
#include "host/ui/ui_internal.h"
#include "host/ui/ui_window.h"

struct UiTE {
    UiWindow* window = nullptr;
    QTextEdit* view = nullptr;
    GfxRect rect;
    std::string text;                 // Mac Roman
    std::vector<uint16_t> style_of;   // per byte, index into styles
    std::vector<UiTEStyle> styles;
    uint16_t current = 0;             // style for text typed at an empty place
    int32_t sel_start = 0, sel_end = 0;
    // Where each line begins; the last entry is the end of the text. An
    // empty text, and a text ending in a CR, have an empty last line.
    std::vector<int32_t> line_starts{0, 0};
    std::vector<int> widths;            // per byte, pixels
    std::vector<int16_t> line_heights;  // per line
    int wrap_width = -1;                // the width the lines were wrapped at
    int32_t scroll = 0;                 // pixels the text lies above the view's top
    int hscroll = 0;                    // one-line field: pixels scrolled left
    bool active = false;
    bool single_line = false;           // never wraps: the one-line input field
    bool caret_on = false;
    uint32_t caret_tick = 0;
    QWidget* caret = nullptr;           // the caret line shown over the view
    bool selecting = false;             // a press is being followed (ui_te_press)
    int32_t anchor = 0;                 // the end of that selection the press fixed
    // Per style, made the first time the style is measured (a style's
    // index never changes): widths by byte, line height, the widget's format.
    std::vector<std::array<int16_t, 256>> width_tables;
    std::vector<int16_t> style_heights;
    std::vector<QTextCharFormat> formats;
    int batch = 0;                      // ui_te_begin_batch depth: the widget waits
    // What each of the widget's blocks holds (bytes, style indexes, height,
    // CR end), first to last, so that a render changes only the lines that
    // changed: those that left the view go, new ones come in.
    std::vector<std::string> shown;
};

namespace {

std::unordered_map<UiWindow*, UiDropProc> g_drop_procs;

bool same(const UiTEStyle& a, const UiTEStyle& b)
{
    return a.font == b.font && a.size == b.size && a.face == b.face && a.color.red == b.color.red &&
           a.color.green == b.color.green && a.color.blue == b.color.blue;
}

uint16_t style_index(UiTE* te, const UiTEStyle& s)
{
    for (size_t i = 0; i < te->styles.size(); ++i)
        if (same(te->styles[i], s)) return static_cast<uint16_t>(i);
    te->styles.push_back(s);
    return static_cast<uint16_t>(te->styles.size() - 1);
}

QFont font_of(const UiTEStyle& s) { return ui_qfont(s.font, s.size, s.face); }

void measure_styles(UiTE* te)
{
    while (te->width_tables.size() < te->styles.size()) {
        const UiTEStyle& s = te->styles[te->width_tables.size()];
        const QFont font = font_of(s);
        QFontMetrics fm(font);
        std::array<int16_t, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[size_t(c)] = c == 13 ? 0 : int16_t(fm.horizontalAdvance(QChar(char16_t(mac_roman_to_unicode(uint8_t(c))))));
        te->width_tables.push_back(t);
        te->style_heights.push_back(static_cast<int16_t>(fm.ascent() + fm.descent() + std::max(0, fm.leading())));
        QTextCharFormat f;
        f.setFont(font);
        f.setForeground(QColor(s.color.red >> 8, s.color.green >> 8, s.color.blue >> 8));
        te->formats.push_back(f);
    }
}

int wrap_limit(const UiTE* te) { return te->single_line ? INT_MAX : std::max(1, te->rect.right - te->rect.left); }

// Where the line that begins at start ends (the next one's start).
int32_t line_end(const UiTE* te, int32_t start, int limit)
{
    const std::vector<int>& w = te->widths;
    const int32_t n = static_cast<int32_t>(te->text.size());
    int x = 0;
    int32_t last_blank = -1;
    for (int32_t i = start; i < n; ++i) {
        const char c = te->text[size_t(i)];
        if (c == 13) return i + 1;
        if (x + w[size_t(i)] > limit && i > start) {
            // Blanks may hang past the edge; otherwise break at the last one.
            if (c == ' ') {
                last_blank = i;
                continue;
            }
            return last_blank >= start ? last_blank + 1 : i;
        }
        x += w[size_t(i)];
        if (c == ' ') last_blank = i;
    }
    return n;
}

// A line is as high as its tallest run; an empty line takes the style text
// typed there would get.
int16_t height_of(const UiTE* te, int32_t a, int32_t b)
{
    int16_t h = 0;
    for (int32_t i = a; i < b; ++i) h = std::max(h, te->style_heights[te->style_of[size_t(i)]]);
    if (a == b) {
        const uint16_t si = a > 0 ? te->style_of[size_t(a - 1)] : (te->style_of.empty() ? te->current : te->style_of[0]);
        h = te->style_heights[si];
    }
    return h;
}

// Lines again after the bytes [at, old_end) became [at, new_end), or were
// restyled (old_end == new_end). Wrapping restarts at the paragraph that
// holds `at` and stops once a new line start, past the change, is an old
// one moved by the change in length: from a line start on, wrapping depends
// only on the bytes that follow. Without keep (the width changed, or the
// old lines are not this text's), everything is wrapped.
void reflow(UiTE* te, int32_t at, int32_t old_end, int32_t new_end, bool keep)
{
    measure_styles(te);
    te->widths.erase(te->widths.begin() + at, te->widths.begin() + old_end);
    std::vector<int> added(size_t(new_end - at));
    for (int32_t i = at; i < new_end; ++i)
        added[size_t(i - at)] = te->width_tables[te->style_of[size_t(i)]][static_cast<uint8_t>(te->text[size_t(i)])];
    te->widths.insert(te->widths.begin() + at, added.begin(), added.end());

    const int limit = wrap_limit(te);
    keep = keep && limit == te->wrap_width;
    te->wrap_width = limit;
    std::vector<int32_t>& ls = te->line_starts;
    std::vector<int16_t>& lh = te->line_heights;
    const int32_t n = static_cast<int32_t>(te->text.size());
    const int32_t delta = new_end - old_end;
    const size_t old_lines = ls.size() - 1;

    // The bytes before `at` are unchanged, so the CR that ends the previous
    // paragraph was a line end in the old layout too.
    int32_t para = keep ? at : 0;
    while (para > 0 && te->text[size_t(para - 1)] != 13) --para;
    size_t r = 0;
    if (para > 0) {
        auto it = std::lower_bound(ls.begin(), ls.begin() + long(old_lines), para);
        if (it != ls.begin() + long(old_lines) && *it == para) r = size_t(it - ls.begin());
        else para = 0, keep = false;
    }

    std::vector<int32_t> ends;
    std::vector<int16_t> heights;
    size_t m = r + 1;
    bool met = false;
    for (int32_t s = para; s < n;) {
        const int32_t e = line_end(te, s, limit);
        heights.push_back(height_of(te, s, e));
        ends.push_back(e);
        s = e;
        if (keep && s < n && s >= new_end) {
            const int32_t was = s - delta;
            while (m < old_lines && ls[m] < was) ++m;
            if (m < old_lines && ls[m] == was) {
                met = true;
                break;
            }
        }
    }
    if (met) {
        std::vector<int32_t> rest(ls.begin() + long(m) + 1, ls.end());
        for (int32_t& v : rest) v += delta;
        std::vector<int16_t> rest_h(lh.begin() + long(m), lh.end());
        ls.resize(r + 1);
        ls.insert(ls.end(), ends.begin(), ends.end());
        ls.insert(ls.end(), rest.begin(), rest.end());
        lh.resize(r);
        lh.insert(lh.end(), heights.begin(), heights.end());
        lh.insert(lh.end(), rest_h.begin(), rest_h.end());
        return;
    }
    ls.resize(r + 1);
    ls.insert(ls.end(), ends.begin(), ends.end());
    lh.resize(r);
    lh.insert(lh.end(), heights.begin(), heights.end());
    // An empty text, or one ending in a CR, has an empty last line for the
    // caret; ui_te_n_lines does not count the empty text's.
    if (ls.size() == 1 || (n > 0 && te->text.back() == 13)) {
        ls.push_back(n);
        lh.push_back(height_of(te, n, n));
    }
}

void reflow_all(UiTE* te)
{
    const int32_t n = static_cast<int32_t>(te->text.size());
    te->widths.clear();
    te->line_starts.assign(1, 0);
    te->line_heights.clear();
    reflow(te, 0, 0, n, false);
}

bool soft_start(const UiTE* te, int32_t s) { return s > 0 && te->text[size_t(s - 1)] != 13; }

int32_t line_of(const UiTE* te, int32_t off)
{
    int32_t n_lines = static_cast<int32_t>(te->line_starts.size()) - 1;
    auto it = std::upper_bound(te->line_starts.begin(), te->line_starts.begin() + n_lines, off);
    return std::max<int32_t>(0, static_cast<int32_t>(it - te->line_starts.begin()) - 1);
}

void place_caret(UiTE* te);
void keep_caret_in_view(UiTE* te);

QString utf(const std::string& mac)
{
    std::string u = mac_roman_to_utf8(reinterpret_cast<const uint8_t*>(mac.data()), mac.size());
    return QString::fromUtf8(u.data(), static_cast<qsizetype>(u.size()));
}

// What a line shows: its bytes, their style indexes, its height and
// whether a CR ends it (the last byte).
std::string line_key(const UiTE* te, int32_t k)
{
    const int32_t a = te->line_starts[size_t(k)], b = te->line_starts[size_t(k) + 1];
    std::string key = te->text.substr(size_t(a), size_t(b - a));
    for (int32_t i = a; i < b; ++i) {
        key += char(te->style_of[size_t(i)] & 0xFF);
        key += char(te->style_of[size_t(i)] >> 8);
    }
    key += char(te->line_heights[size_t(k)] & 0xFF);
    key += char(te->line_heights[size_t(k)] >> 8);
    key += char(b > a && te->text[size_t(b - 1)] == 13 ? 1 : 0);
    return key;
}

// A block exactly as high as its line. The widget scales fixed heights by
// the screen's logical resolution over 96 (our heights are pixels already).
QTextBlockFormat line_format(const UiTE* te, int16_t height)
{
    QTextBlockFormat f;
    f.setLineHeight(height * 96.0 / std::max(1, te->view->logicalDpiY()), QTextBlockFormat::FixedHeight);
    return f;
}

// Shows the lines in view in the widget, each a block of its own as high as
// our layout makes it (so the widget's lines never drift from ours), the
// first scrolled up by the part of it above the view's top. A block's state
// says whether its line ends in a CR.
void render(UiTE* te)
{
    // A hidden text, or one inside a batch of changes, is laid out but not
    // yet shown: showing it again (ui_te_set_view, ui_te_end_batch) does.
    if (!te->view || te->batch > 0 || te->rect.right <= te->rect.left || te->rect.bottom <= te->rect.top) return;
    measure_styles(te);
    const std::vector<int32_t>& ls = te->line_starts;
    const std::vector<int16_t>& lh = te->line_heights;
    const int32_t lines = static_cast<int32_t>(lh.size());
    const int32_t top = std::max(0, te->scroll), view_h = te->rect.bottom - te->rect.top;
    int32_t first = 0, y = 0;
    while (!te->single_line && first + 1 < lines && y + lh[size_t(first)] <= top) y += lh[size_t(first++)];
    int32_t last = first, bottom = y + lh[size_t(first)];
    while (last + 1 < lines && (te->single_line || bottom < top + view_h)) bottom += lh[size_t(++last)];

    std::vector<std::string> keys;
    for (int32_t k = first; k <= last; ++k) keys.push_back(line_key(te, k));
    QTextDocument* doc = te->view->document();
    // The longest run of new lines, from the first, that the widget already
    // holds in order.
    size_t from = 0, kept = 0;
    for (; from < te->shown.size() && kept == 0; ++from) {
        while (from + kept < te->shown.size() && kept < keys.size() && te->shown[from + kept] == keys[kept]) ++kept;
        if (kept > 0) break;
    }
    if (kept == 0) doc->clear();
    // Room below the last line, so the first can always scroll up to the
    // view's top.
    QTextFrameFormat ff = doc->rootFrame()->frameFormat();
    if (kept == 0 || ff.bottomMargin() != view_h) {
        ff.setBottomMargin(view_h);
        doc->rootFrame()->setFrameFormat(ff);
    }
    // Each change is its own edit, so the widget lays out only the blocks
    // it touches (one edit over the whole would lay out every block).
    QTextCursor cur(doc);
    if (kept > 0) {
        if (from > 0) {
            cur.setPosition(doc->findBlockByNumber(int(from)).position(), QTextCursor::KeepAnchor);
            cur.removeSelectedText();
        }
        const QTextBlock last_kept = doc->findBlockByNumber(int(kept - 1));
        if (last_kept.next().isValid()) {
            cur.setPosition(last_kept.position() + last_kept.length() - 1);
            cur.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cur.removeSelectedText();
        }
        cur.movePosition(QTextCursor::End);
    }
    cur.beginEditBlock();
    for (int32_t k = first + int32_t(kept); k <= last; ++k) {
        const QTextBlockFormat bf = line_format(te, lh[size_t(k)]);
        if (k == first) cur.setBlockFormat(bf);
        else cur.insertBlock(bf);
        int32_t end = ls[size_t(k) + 1];
        const bool hard = end > ls[size_t(k)] && te->text[size_t(end - 1)] == 13;
        cur.block().setUserState(hard ? 1 : 0);
        end -= hard;
        for (int32_t i = ls[size_t(k)]; i < end;) {
            int32_t j = i + 1;
            while (j < end && te->style_of[size_t(j)] == te->style_of[size_t(i)]) ++j;
            cur.insertText(utf(te->text.substr(size_t(i), size_t(j - i))), te->formats[te->style_of[size_t(i)]]);
            i = j;
        }
    }
    cur.endEditBlock();
    if (kept > 0 && from > 0) {
        // The first block took the format and state of the one removed
        // before it.
        QTextCursor head(doc);
        head.setBlockFormat(line_format(te, lh[size_t(first)]));
        head.block().setUserState(keys[0].back() == 1 ? 1 : 0);
    }
    te->shown = std::move(keys);
    const int32_t a = ls[size_t(first)];
    // An offset's place in the widget: its distance from the first shown
    // byte plus a block end for each soft wrap before it (a CR is one).
    auto pos = [&](int32_t off) {
        off = std::clamp(off, a, ls[size_t(last) + 1]);
        int p = off - a;
        for (int32_t k = first + 1; k <= last && ls[size_t(k)] <= off; ++k) p += soft_start(te, ls[size_t(k)]);
        return p;
    };
    QTextCursor sel(doc);
    sel.setPosition(pos(te->sel_start));
    sel.setPosition(pos(te->sel_end), QTextCursor::KeepAnchor);
    te->view->setTextCursor(sel);
    te->view->verticalScrollBar()->setValue(top - y);
    if (te->single_line) keep_caret_in_view(te);
    place_caret(te);
    ui_mark_dirty(te->window);
}

int32_t clamp_off(UiTE* te, int32_t o) { return std::clamp<int32_t>(o, 0, int32_t(te->text.size())); }

void replace_range(UiTE* te, int32_t start, int32_t end, const uint8_t* text, size_t len, uint16_t style)
{
    start = clamp_off(te, start);
    end = clamp_off(te, std::max(start, end));
    size_t room = size_t(kUiTEMax) - (te->text.size() - size_t(end - start));
    len = std::min(len, room);
    te->text.replace(size_t(start), size_t(end - start), reinterpret_cast<const char*>(text), len);
    te->style_of.erase(te->style_of.begin() + start, te->style_of.begin() + end);
    te->style_of.insert(te->style_of.begin() + start, len, style);
    te->sel_start = te->sel_end = start + static_cast<int32_t>(len);
    reflow(te, start, end, start + static_cast<int32_t>(len), true);
}

uint16_t style_at_insert(UiTE* te)
{
    if (te->sel_start > 0 && !te->style_of.empty()) return te->style_of[size_t(te->sel_start - 1)];
    if (!te->style_of.empty()) return te->style_of[0];
    return te->current;
}

void place_caret(UiTE* te)
{
    if (!te->caret) return;
    if (!ui_te_caret_shown(te)) {
        te->caret->hide();
        return;
    }
    UiPoint p = ui_te_get_point(te, te->sel_start);
    int16_t h = ui_te_line_height(te, line_of(te, te->sel_start));
    te->caret->setGeometry(p.h - te->rect.left, p.v - te->rect.top, 1, std::max<int16_t>(h, 1));
    te->caret->show();
    ui_mark_dirty(te->window);
}

// A one-line field scrolls sideways so the caret stays in its view.
void keep_caret_in_view(UiTE* te)
{
    int x = 0;
    for (int32_t i = 0; i < te->sel_start && size_t(i) < te->widths.size(); ++i) x += te->widths[size_t(i)];
    int view_w = std::max(1, te->rect.right - te->rect.left - 1);
    if (x < te->hscroll) te->hscroll = x;
    else if (x > te->hscroll + view_w) te->hscroll = x - view_w;
    te->view->horizontalScrollBar()->setValue(te->hscroll);
}

// Selects between the press's anchor and an offset, in either order. The
// text may have changed under a held button: the anchor stays inside it.
void select_from_anchor(UiTE* te, int32_t off)
{
    te->anchor = clamp_off(te, te->anchor);
    const int32_t s0 = std::min(te->anchor, off), s1 = std::max(te->anchor, off);
    if (s0 == te->sel_start && s1 == te->sel_end) return;
    te->sel_start = s0;
    te->sel_end = s1;
    render(te);
}

bool drop_hook(UiWindow* w, QEvent* e)
{
    auto it = g_drop_procs.find(w);
    if (it == g_drop_procs.end()) return false;
    if (e->type() != QEvent::Drop) {
        static_cast<QDropEvent*>(e)->acceptProposedAction();
        return true;
    }
    auto* de = static_cast<QDropEvent*>(e);
    const QMimeData* m = de->mimeData();
    std::vector<UiDropItem> items;
    if (m->hasUrls()) {
        for (const QUrl& u : m->urls()) {
            if (!u.isLocalFile()) continue;
            std::string p = ui_canonical_path(u.toLocalFile().toStdString());
            char colon[kHostColonMax + 1];
            if (!p.empty() && host_file_pick(p.c_str(), true, colon, sizeof colon) == 0)
                items.push_back(UiDropItem{true, p, colon});
        }
    } else if (m->hasText()) {
        items.push_back(UiDropItem{false, mac_roman_from_utf8(m->text().toStdString()), {}});
    }
    if (items.empty()) return true;
    UiPoint where = ui_point_from_qt(de->position().toPoint() + static_cast<QWidget*>(ui_window_widget(w))->mapToGlobal(QPoint(0, 0)));
    if (it->second(w, items, where)) de->acceptProposedAction();
    return true;
}

}  // namespace

UiTE* ui_te_new(UiWindow* w, const GfxRect& view, const UiTEStyle& style)
{
    auto* te = new UiTE;
    te->window = w;
    te->rect = view;
    te->current = style_index(te, style);
    if (w) {
        te->view = new QTextEdit(w->widget);
        te->view->setReadOnly(true);
        // The program keeps its own text; the widget's undo history would
        // only grow with every redraw.
        te->view->document()->setUndoRedoEnabled(false);
        te->view->setFrameStyle(0);
        // Lines break where our own wrapping says (see render).
        te->view->setLineWrapMode(QTextEdit::NoWrap);
        te->view->document()->setDocumentMargin(0);
        te->view->setTextInteractionFlags(Qt::NoTextInteraction);
        te->view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        te->view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Clicks go to the window as records; the program hands them back
        // through ui_te_click.
        te->view->setAttribute(Qt::WA_TransparentForMouseEvents);
        te->view->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents);
        te->caret = new QWidget(te->view->viewport());
        te->caret->setAutoFillBackground(true);
        QPalette pal = te->caret->palette();
        pal.setColor(QPalette::Window, Qt::black);
        te->caret->setPalette(pal);
        te->caret->hide();
        te->view->setGeometry(view.left, view.top, view.right - view.left, view.bottom - view.top);
        te->view->setFocusPolicy(Qt::NoFocus);
        te->view->show();
    }
    reflow_all(te);
    return te;
}

void ui_te_begin_batch(UiTE* te) { ++te->batch; }

void ui_te_end_batch(UiTE* te)
{
    if (te->batch > 0 && --te->batch == 0) render(te);
}

void ui_te_dispose(UiTE* te)
{
    if (!te) return;
    delete te->view;
    delete te;
}

void ui_te_set_text(UiTE* te, const uint8_t* text, size_t len)
{
    uint16_t s = te->style_of.empty() ? te->current : te->style_of[0];
    te->text.clear();
    te->style_of.clear();
    replace_range(te, 0, 0, text, len, s);
    te->sel_start = te->sel_end = static_cast<int32_t>(te->text.size());
    render(te);
}

const std::string& ui_te_text(UiTE* te) { return te->text; }
int32_t ui_te_length(UiTE* te) { return static_cast<int32_t>(te->text.size()); }

void ui_te_set_select(UiTE* te, int32_t start, int32_t end)
{
    te->sel_start = clamp_off(te, start);
    te->sel_end = clamp_off(te, std::max(start, end));
    render(te);
}

int32_t ui_te_sel_start(UiTE* te) { return te->sel_start; }
int32_t ui_te_sel_end(UiTE* te) { return te->sel_end; }

void ui_te_insert(UiTE* te, const uint8_t* text, size_t len)
{
    int32_t at = te->sel_start;
    replace_range(te, at, at, text, len, style_at_insert(te));
    render(te);
}

void ui_te_styled_insert(UiTE* te, const uint8_t* text, size_t len, const UiTEStyle& style)
{
    int32_t at = te->sel_start;
    replace_range(te, at, at, text, len, style_index(te, style));
    render(te);
}

void ui_te_delete(UiTE* te)
{
    replace_range(te, te->sel_start, te->sel_end, nullptr, 0, 0);
    render(te);
}

void ui_te_key(UiTE* te, uint8_t ch)
{
    switch (ch) {
    case 8:
        if (te->sel_start == te->sel_end && te->sel_start > 0) --te->sel_start;
        ui_te_delete(te);
        return;
    case 28:
    case 30:
        te->sel_start = te->sel_end = std::max(0, te->sel_start - 1);
        render(te);
        return;
    case 29:
    case 31:
        te->sel_start = te->sel_end = clamp_off(te, te->sel_end + 1);
        render(te);
        return;
    default: {
        uint16_t s = style_at_insert(te);
        replace_range(te, te->sel_start, te->sel_end, &ch, 1, s);
        render(te);
    }
    }
}

void ui_te_set_style(UiTE* te, int32_t start, int32_t end, const UiTEStyle& style)
{
    uint16_t s = style_index(te, style);
    start = clamp_off(te, start);
    end = clamp_off(te, std::max(start, end));
    for (int32_t i = start; i < end; ++i) te->style_of[size_t(i)] = s;
    if (start == end) te->current = s;
    reflow(te, start, end, end, true);
    render(te);
}

UiTEStyle ui_te_get_style(UiTE* te, int32_t offset)
{
    if (te->style_of.empty()) return te->styles[te->current];
    return te->styles[te->style_of[size_t(std::clamp<int32_t>(offset, 0, int32_t(te->style_of.size()) - 1))]];
}

int32_t ui_te_n_lines(UiTE* te) { return te->text.empty() ? 0 : static_cast<int32_t>(te->line_starts.size()) - 1; }

int32_t ui_te_line_start(UiTE* te, int32_t line)
{
    if (line < 0) return 0;
    if (line >= int32_t(te->line_starts.size())) return te->line_starts.back();
    return te->line_starts[size_t(line)];
}

void ui_te_set_single_line(UiTE* te, bool single_line)
{
    te->single_line = single_line;
    te->hscroll = 0;
    reflow(te, 0, 0, 0, false);
    render(te);
}

void ui_te_set_view(UiTE* te, const GfxRect& view)
{
    te->rect = view;
    if (te->view) {
        const bool empty = view.right <= view.left || view.bottom <= view.top;
        te->view->setGeometry(view.left, view.top, std::max(0, view.right - view.left),
                              std::max(0, view.bottom - view.top));
        te->view->setVisible(!empty);
    }
    if (wrap_limit(te) != te->wrap_width) reflow(te, 0, 0, 0, false);
    render(te);
}

GfxRect ui_te_view(UiTE* te) { return te->rect; }

int16_t ui_te_view_width(UiTE* te) { return static_cast<int16_t>(te->rect.right - te->rect.left); }

void ui_te_copy(UiTE* te)
{
    if (te->sel_end <= te->sel_start) return;
    ui_scrap_put_text(reinterpret_cast<const uint8_t*>(te->text.data()) + te->sel_start,
                      size_t(te->sel_end - te->sel_start));
}

int16_t ui_te_line_height(UiTE* te, int32_t line)
{
    if (line < 0 || line >= int32_t(te->line_heights.size())) return 0;
    return te->line_heights[size_t(line)];
}

int32_t ui_te_height(UiTE* te, int32_t last_line, int32_t first_line)
{
    int32_t n = static_cast<int32_t>(te->line_heights.size());
    first_line = std::max<int32_t>(first_line, 1);
    last_line = std::min(last_line, n);
    int32_t h = 0;
    for (int32_t k = first_line; k <= last_line; ++k) h += te->line_heights[size_t(k - 1)];
    return h;
}

int32_t ui_te_scroll_offset(UiTE* te) { return te->scroll; }

void ui_te_scroll(UiTE* te, int16_t dv)
{
    te->scroll -= dv;
    render(te);
}

void ui_te_pin_scroll(UiTE* te, int16_t dv)
{
    int32_t max = std::max<int32_t>(0, ui_te_height(te, INT32_MAX, 1) - (te->rect.bottom - te->rect.top));
    te->scroll = std::clamp<int32_t>(te->scroll - dv, 0, max);
    render(te);
}

void ui_te_sel_view(UiTE* te)
{
    int32_t line = line_of(te, te->sel_start);
    int32_t top = ui_te_height(te, line, 1), bottom = top + ui_te_line_height(te, line);
    int32_t view_h = te->rect.bottom - te->rect.top;
    if (top < te->scroll) te->scroll = top;
    else if (bottom > te->scroll + view_h) te->scroll = bottom - view_h;
    render(te);
}

int32_t ui_te_get_offset(UiTE* te, UiPoint local)
{
    int32_t y = local.v - te->rect.top + te->scroll;
    int32_t n_lines = static_cast<int32_t>(te->line_heights.size());
    int32_t line = 0, acc = 0;
    while (line + 1 < n_lines && acc + te->line_heights[size_t(line)] <= y) acc += te->line_heights[size_t(line++)];
    int32_t a = te->line_starts[size_t(line)], b = te->line_starts[size_t(line + 1)];
    // The caret never goes after a line's CR, nor after a wrapped line's
    // last character (that place is the next line's start).
    int32_t end = b;
    if (end > a && (te->text[size_t(end - 1)] == 13 || line + 1 < n_lines)) --end;
    int x = local.h - te->rect.left + te->hscroll, at = 0;
    for (int32_t i = a; i < end; ++i) {
        int cw = te->widths[size_t(i)];
        if (x < at + cw / 2 + (cw & 1)) return i;
        at += cw;
    }
    return end;
}

UiPoint ui_te_get_point(UiTE* te, int32_t offset)
{
    offset = clamp_off(te, offset);
    int32_t line = line_of(te, offset);
    int32_t v = te->rect.top - te->scroll + ui_te_height(te, line, 1);
    int h = te->rect.left - te->hscroll;
    for (int32_t i = te->line_starts[size_t(line)]; i < offset; ++i) h += te->widths[size_t(i)];
    return UiPoint{static_cast<int16_t>(v), static_cast<int16_t>(h)};
}

void ui_te_press(UiTE* te, UiPoint local, bool extend)
{
    const int32_t off = ui_te_get_offset(te, local);
    // Extending keeps the end of the selection farther from the click.
    te->anchor = off;
    if (extend) te->anchor = off <= te->sel_start ? te->sel_end : te->sel_start;
    te->selecting = true;
    select_from_anchor(te, off);
}

void ui_te_drag(UiTE* te, UiPoint local)
{
    if (te->selecting) select_from_anchor(te, ui_te_get_offset(te, local));
}

void ui_te_release(UiTE* te, UiPoint local)
{
    ui_te_drag(te, local);
    te->selecting = false;
}

bool ui_te_selecting(UiTE* te) { return te->selecting; }

void ui_te_click(UiTE* te, UiPoint local, bool extend, UiTEClickLoop click_loop)
{
    ui_te_press(te, local, extend);
    if (!te->window) {
        te->selecting = false;
        return;
    }
    // Follow the mouse while the button is down; a pass at least every tick
    // so the click loop can scroll while the mouse stands past an edge.
    QTimer pass;
    pass.start(1000 / 60);
    UiPoint m = local;
    while (ui_button()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!ui_window_exists(te->window)) return;
        m = ui_global_to_local(te->window, ui_get_mouse_global());
        if (click_loop) click_loop(te, m);
        ui_te_drag(te, m);
    }
    ui_te_release(te, m);
}

void ui_te_activate(UiTE* te)
{
    te->active = true;
    te->caret_on = true;
    te->caret_tick = ui_tick_count();
    place_caret(te);
}

void ui_te_deactivate(UiTE* te)
{
    te->active = false;
    te->caret_on = false;
    place_caret(te);
}

void ui_te_idle(UiTE* te)
{
    if (!te->active) return;
    uint32_t now = ui_tick_count();
    if (now - te->caret_tick < kUiCaretTicks) return;
    te->caret_tick = now;
    te->caret_on = !te->caret_on;
    place_caret(te);
}

bool ui_te_caret_shown(UiTE* te) { return te->active && te->caret_on && te->sel_start == te->sel_end; }

void ui_te_cut(UiTE* te)
{
    ui_te_copy(te);
    ui_te_delete(te);
}

void ui_te_paste(UiTE* te)
{
    std::string t;
    if (!ui_scrap_get_text(&t)) return;
    uint16_t s = style_at_insert(te);
    replace_range(te, te->sel_start, te->sel_end, reinterpret_cast<const uint8_t*>(t.data()), t.size(), s);
    render(te);
}

std::string ui_te_shown(UiTE* te)
{
    if (!te->view) return std::string();
    std::string shown;
    for (QTextBlock b = te->view->document()->begin(); b.isValid(); b = b.next())
        shown += b.text().toStdString() + (b.userState() == 1 ? "\r" : "");
    return shown;
}

void ui_scrap_put_text(const uint8_t* text, size_t len)
{
    if (!ui_init()) return;
    std::string s(reinterpret_cast<const char*>(text), len);
    std::replace(s.begin(), s.end(), '\r', '\n');
    QApplication::clipboard()->setText(utf(s));
}

bool ui_scrap_get_text(std::string* text)
{
    if (!ui_init()) return false;
    QString q = QApplication::clipboard()->text();
    if (q.isEmpty()) return false;
    q.replace("\r\n", "\r").replace('\n', '\r');
    *text = mac_roman_from_utf8(q.toStdString());
    return true;
}

void ui_text_forget_window(UiWindow* w) { g_drop_procs.erase(w); }

void ui_set_drop_proc(UiWindow* w, UiDropProc proc)
{
    g_ui_drop_hook = drop_hook;
    if (proc) {
        g_drop_procs[w] = proc;
        w->widget->setAcceptDrops(true);
    } else {
        g_drop_procs.erase(w);
        w->widget->setAcceptDrops(false);
    }
}

std::string ui_canonical_path(const std::string& path)
{
    char* r = realpath(path.c_str(), nullptr);
    if (!r) return {};
    std::string s(r);
    free(r);
    return s;
}
