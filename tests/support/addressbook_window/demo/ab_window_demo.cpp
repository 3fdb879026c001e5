// The address-book window and its dialogs over the real address book with
// its neighbours above it recorded, shown on a desktop. With a folder as
// its argument it saves what the screen shows of the window (People,
// Places) and of the three dialogs there as PNG files and ends; without
// one it leaves the People page up until the window is closed.
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <string>

#include "addressbook/pl_model.h"
#include "addressbook/window/ab_window_input.h"
#include "addressbook/window/place_dialogs.h"
#include "addressbook/window/uset_dialog.h"
#include "addressbook/window_calls.h"
#include "host/ui/ui_dialog.h"
#include "platform/log.h"
#include "tests/support/addressbook_window/ab_window_world.h"

namespace {

// What the screen shows where the window lies, frame and all.
bool shoot(UiWindow* w, const std::string& path)
{
    auto* widget = static_cast<QWidget*>(ui_window_widget(w));
    ui_flush_window(w);
    widget->repaint();
    for (int i = 0; i < 20; ++i) ui_pump();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect r = widget->frameGeometry();
    QPixmap shot = screen->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    if (shot.isNull()) shot = widget->grab();
    return shot.save(QString::fromStdString(path));
}

}  // namespace

int main(int argc, char** argv)
{
    log_set_sink([](int32_t, const unsigned char*) {});
    HostFileTestRoot root;
    if (!ab_world_open(root)) {
        fprintf(stderr, "the address book did not open\n");
        return 1;
    }
    T_TreeNd* people = g_ab.root[kAtPeople];
    const char* names[] = {"ann.1234", "bob.5555", "carol", "dave.7777"};
    for (int i = 0; i < 4; ++i) {
        T_Uc* uc = ab_world_contact(people, names[i], 40 + static_cast<uint32_t>(i), i % 2 == 0 ? i + 1 : 0, i < 2);
        if (uc != nullptr) uc_db_return_uc(uc);
    }
    ab_world_folder("Work");
    ab_world_folder("Family");
    com_ab_load_page(people);
    ab_world_resize(300, 420);
    ui_move_window(gAB_OS->window, 60, 60);
    if (argc < 2) {
        T_UiEvent ev;
        while (ui_window_visible(gAB_OS->window)) {
            if (!ui_wait_next_event(kUiEveryEvent, &ev, 6)) av_OS_AB_Idle();
            else if (ev.what == kUiMouseDown) av_OS_AB_HandleClickContent(ev);
            else if (ev.what == kUiMouseUp) av_OS_AB_HandleMouseUp(ev);
            else if (ev.what == kUiKeyDown || ev.what == kUiAutoKey) av_OS_AB_HandleKeyDownEvent(ev);
            else if (ev.what == kUiUpdateEvt) av_OS_AB_HandleUpdateEvent(ev);
            else if (ev.what == kUiNullEvent) av_OS_AB_HandleMouseMove(ev);
        }
        ab_world_close();
        return 0;
    }
    const std::string dir = argv[1];
    bool ok = shoot(gAB_OS->window, dir + "/address_book_people.png");
    // The Places tab, clicked as a user clicks it.
    const GfxRect b = ui_window_bounds(gAB_OS->window);
    T_UiEvent click;
    click.where = UiPoint{static_cast<int16_t>(b.top + 15), static_cast<int16_t>(b.left + 130)};
    click.what = kUiMouseDown;
    av_OS_AB_HandleClickContent(click);
    click.what = kUiMouseUp;
    av_OS_AB_HandleMouseUp(click);
    ok = shoot(gAB_OS->window, dir + "/address_book_places.png") && ok;

    ui_com_user_settings(kAbWorldDomain, "ann.1234", "Settings for ann", 1, 2, 0, 1, 1, 0);
    ok = gUSet_head != nullptr && shoot(ui_dialog_window(gUSet_head->dialog), dir + "/contact_settings.png") && ok;
    av_OS_USet_CloseDialog(gUSet_head->dialog);

    T_Pled& p = g_pl.pled;
    memset(&p, 0, sizeof p);
    strcpy(p.prompt, "Name the new place and give it a comment.");
    strcpy(p.name, "Plaza");
    strcpy(p.comment, "Meet here");
    ui_com_pl_get_text(&p);
    ok = av_UI_Dialog_PlacesEdit() != nullptr && shoot(ui_dialog_window(av_UI_Dialog_PlacesEdit()), dir + "/place_text.png") && ok;
    av_UI_Dialog_PlacesEdit_Close(true);

    strcpy(p.prompt, "Create a place in dir.example.net");
    p.number = 12;
    p.plist = 1;
    p.call_queue = 1;
    ui_com_pl_edit_admin(&p);
    ok = av_UI_Dialog_EditPlaces() != nullptr &&
         shoot(ui_dialog_window(av_UI_Dialog_EditPlaces()), dir + "/place_settings.png") && ok;
    av_UI_Dialog_EditPlaces_Close(true);
    ab_world_close();
    if (!ok) fprintf(stderr, "a picture was not saved\n");
    return ok ? 0 : 1;
}
