// Redrawing the address-book window's list against a bare QPainter program.
// Ours: av_OS_AB_DrawList on a 600 x 800 window showing 40 rows, each with
// its contact's 20 x 15 picture from the icon strip, an online mark, a name
// cut to its column and the date column cut to its own, every text taken
// from the address book as it draws. The peer: one QPainter over a QImage
// of the list's size, in its best setting (font, metrics, pictures and
// texts made once, texts elided by QFontMetrics), drawing the same rows:
// white rows, the pictures, the mark, the two texts, and the ground below
// them; each side fills every pixel once. Each run does 30
// passes, the sides taking turns (ours, peer, ours, peer, ...), and takes
// each side's median pass; three runs, and the ratio printed is the peer's
// time over ours (at least 0.8 asked for). Beside it: loading and drawing
// a page of 1,000 contacts with pictures (com_ab_load_page with the real
// window). Both sides' pixels are summed so nothing is left undone.
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "addressbook/ab_control.h"
#include "addressbook/ab_model.h"
#include "addressbook/ab_page.h"
#include "addressbook/ab_tree.h"
#include "addressbook/window/ab_window.h"
#include "host/ui/ui_events.h"
#include "host/ui/ui_icon.h"
#include "platform/bytes.h"
#include "platform/log.h"
#include "tests/support/addressbook_window/ab_window_world.h"
#include "tests/support/core/core_fakes.h"

namespace {

constexpr int kRows = 40, kBig = 1000, kPasses = 30, kRuns = 3;

using Clock = std::chrono::steady_clock;
double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A folder of count contacts, each with its ids, a picture and a long name;
// every other one online.
T_TreeNd* folder_of(const char* name, int count, uint32_t first_account)
{
    T_TreeNd* folder = ab_world_folder(name);
    if (folder == nullptr) return nullptr;
    for (int i = 0; i < count; ++i) {
        char address[32];
        snprintf(address, sizeof address, "%s%04d-with-a-long-name", name, i);
        T_Uc* uc = ab_world_contact(folder, address, first_account + static_cast<uint32_t>(i), i + 1, i % 2 != 0);
        if (uc == nullptr) return nullptr;
        uc_db_return_uc(uc);
    }
    return folder;
}

uint64_t sum_rect(const GfxSurface* s, const GfxRect& r)
{
    uint64_t sum = 0;
    for (int v = r.top; v < r.bottom; ++v)
        for (int h = r.left; h < r.right; ++h) sum += gfx_get_pixel(s, h, v) & 0xFFFFFF;
    return sum;
}

// The peer: the same rows drawn by one QPainter into a QImage.
struct Peer {
    QImage image;
    QFont font;
    std::vector<QImage> pictures;
    QImage mark;
    std::vector<QString> names, dates;
    std::vector<bool> online;
    int name_x = 0, name_w = 0, date_x = 0, date_w = 0, icon_x = 0;

    void draw()
    {
        QPainter p(&image);
        p.setFont(font);
        const QFontMetrics fm(font);
        for (int r = 0; r < kRows; ++r) {
            const int top = r * 16;
            p.fillRect(QRect(0, top, image.width(), 16), Qt::white);
            p.drawImage(QPoint(icon_x, top + 1), pictures[size_t(r)]);
            if (online[size_t(r)]) p.drawImage(QRect(icon_x + 22, top + 4, 16, 12), mark);
            p.setPen(Qt::black);
            p.drawText(name_x, top + 14, fm.elidedText(names[size_t(r)], Qt::ElideRight, name_w));
            p.drawText(date_x, top + 14, fm.elidedText(dates[size_t(r)], Qt::ElideRight, date_w));
        }
        p.fillRect(QRect(0, kRows * 16, image.width(), image.height() - kRows * 16), Qt::white);
    }
    uint64_t sum() const
    {
        uint64_t s = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) s += image.pixel(x, y) & 0xFFFFFF;
        return s;
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

QFont ui_qfont(int16_t font, int16_t size, uint8_t face);

int main()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    log_set_sink([](int32_t, const unsigned char*) {});
    HostFileTestRoot root;
    if (!ab_world_open(root)) return 1;
    T_TreeNd* forty = folder_of("Forty", kRows, 1000);
    T_TreeNd* big = folder_of("Big", kBig, 5000);
    if (gAB_OS == nullptr || forty == nullptr || big == nullptr) {
        fprintf(stderr, "setting up the address book failed\n");
        return 1;
    }
    ab_world_resize(600, 800);

    // The 1,000-entry page, loaded and drawn.
    std::vector<double> loads;
    for (int i = 0; i < 5; ++i) {
        const Clock::time_point a = Clock::now();
        com_ab_load_page(big);
        loads.push_back(secs(a, Clock::now()));
        core_fake::calls.clear();
    }
    if (gAB_OS->count != kBig) {
        fprintf(stderr, "the big page lists %d entries\n", gAB_OS->count);
        return 1;
    }

    com_ab_load_page(forty);
    if (gAB_OS->count != kRows || gAB_OS->visible < kRows) {
        fprintf(stderr, "the page shows %d of %d rows\n", gAB_OS->visible, gAB_OS->count);
        return 1;
    }
    // The peer's rows: the same texts, pictures and columns.
    Peer peer;
    const GfxRect list = gAB_OS->list;
    peer.image = QImage(list.right - list.left, list.bottom - list.top, QImage::Format_RGB32);
    peer.font = ui_qfont(3, 10, 0);
    peer.icon_x = gAB_OS->col_x[0] - list.left;
    peer.name_x = gAB_OS->col_x[1] + 12 - list.left;
    peer.name_w = gAB_OS->col_w[1] - 12;
    peer.date_x = gAB_OS->col_x[2] - list.left;
    peer.date_w = gAB_OS->col_w[2];
    QImage mark(16, 12, QImage::Format_RGB32);
    mark.fill(Qt::green);
    peer.mark = mark;
    for (int r = 0; r < kRows; ++r) {
        T_TreeNd* nd = gAB_OS->entries[r].nd;
        peer.names.push_back(QString::fromLatin1(com_ab_column_text(0, nd, nullptr)));
        peer.dates.push_back(QString::fromLatin1(com_ab_column_text(1, nd, nullptr)));
        peer.online.push_back(com_ab_nd_online(nd) > 0);
        QImage pic(20, 15, QImage::Format_RGB32);
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 20; ++x) pic.setPixel(x, y, gfx_get_pixel(&gAB_OS->strip, x, r * 15 + y));
        peer.pictures.push_back(pic);
    }

    GfxSurface* surface = ui_window_surface(gAB_OS->window);
    double worst = 1e9, best = 0, ours_best = 1e9, peer_best = 1e9;
    uint64_t check = 0;
    for (int run = 0; run < kRuns; ++run) {
        std::vector<double> ours_t, peer_t;
        for (int pass = 0; pass < kPasses; ++pass) {
            Clock::time_point a = Clock::now();
            av_OS_AB_DrawList();
            ours_t.push_back(secs(a, Clock::now()));
            a = Clock::now();
            peer.draw();
            peer_t.push_back(secs(a, Clock::now()));
        }
        check += sum_rect(surface, list) + peer.sum();
        const double o = median(ours_t), p = median(peer_t);
        worst = std::min(worst, p / o);
        best = std::max(best, p / o);
        ours_best = std::min(ours_best, o);
        peer_best = std::min(peer_best, p);
    }
    if (check == 0) return 1;
    printf("list redraw, 40 rows with pictures, online marks and two cut columns, 600 x 800:\n");
    printf("  ours: av_OS_AB_DrawList into the window's %d-bit surface (list %d x %d), font 3 at 10 points,\n"
           "        texts taken from the address book and cut by its width table on every pass, pictures\n"
           "        and marks copied from the window's icon strips, texts drawn in one painter pass\n",
           surface->depth, list.right - list.left, list.bottom - list.top);
    printf("  peer: one QPainter over a %d x %d RGB32 QImage, %s %d px, texts, pictures and mark made once,\n"
           "        texts elided by QFontMetrics on every pass, each row and the ground below filled once\n",
           peer.image.width(), peer.image.height(), peer.font.family().toLatin1().constData(), peer.font.pixelSize());
    printf("  ours %.1f us, bare QPainter into a QImage %.1f us (medians' best)\n", ours_best * 1e6, peer_best * 1e6);
    printf("  peer / ours: %.2f to %.2f over %d runs (at least 0.8 asked for)%s\n", worst, best, kRuns,
           worst >= 0.8 ? "" : "  BELOW TARGET");
    printf("page of %d contacts loaded and drawn: %.2f ms (median of 5)\n", kBig, median(loads) * 1e3);
    ab_world_close();
    return 0;
}
