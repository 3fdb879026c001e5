// The camera settings dialog: two columns of radio buttons, the cameras on
// the left and the picture sizes of the selected camera on the right, with
// OK (the default, Return) and Cancel (Escape). The dialog is laid out for
// the cameras it is given; the size column has as many buttons as the
// camera with the most sizes, and a camera with fewer hides the rest.
// Choosing another camera keeps the selected size when that camera offers
// it, else no size is selected and the camera stays at its own size. The
// modal loop runs the application's filter for this panel, which keeps the
// idle pass (and so the paused picture) going while it is up.
#include <algorithm>
#include <string>

#include "app/dialogs.h"
#include "host/mac_roman.h"
#include "host/ui/ui_dialog.h"
#include "video/panel/vd_panel.h"

namespace {

enum : int16_t { kItemOK = 1, kItemCancel = 2, kItemCameraLabel = 3, kItemSizeLabel = 4, kItemFirstCamera = 5 };

constexpr int16_t kDialogId = 610;   // laid out here, not a resource
constexpr int16_t kRow = 22;         // pixels a radio button takes
constexpr int16_t kListTop = 34;
constexpr int16_t kCameraLeft = 14, kCameraRight = 300;
constexpr int16_t kSizeLeft = 314, kSizeRight = 420;
constexpr int16_t kWidth = 434;
constexpr int16_t kOrigin = 80;      // the dialog's global top and left

struct Panel {
    UiDialog* d = nullptr;
    const std::vector<CamDeviceInfo>* cams = nullptr;
    int cameras = 0, slots = 0;   // listed cameras, size buttons
    int camera = 0, size = -1;    // the selection
    int16_t camera_item(int i) const { return static_cast<int16_t>(kItemFirstCamera + i); }
    int16_t size_item(int j) const { return static_cast<int16_t>(kItemFirstCamera + cameras + j); }
    int sizes_of(int i) const { return std::min<int>(static_cast<int>((*cams)[i].sizes.size()), kVD_PanelSizes); }
};

// Device names come from drivers, in UTF-8: labels are Mac Roman, and a
// control character shows as '?'.
std::string label(const std::string& utf8)
{
    std::string out = mac_roman_from_utf8(utf8);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

std::string camera_label(const CamDeviceInfo& c)
{
    if (c.name.empty() || c.name == c.id) return label(c.id);
    return label(c.name + " (" + c.id + ")");
}

std::string size_label(CamSize s) { return std::to_string(s.width) + " x " + std::to_string(s.height); }

void select_size(Panel& p, int size)
{
    p.size = size;
    for (int j = 0; j < p.slots; ++j) ui_set_control_value(p.d, p.size_item(j), j == size ? 1 : 0);
}

// Selects a camera and lists its sizes, keeping the size keep when offered.
void select_camera(Panel& p, int camera, CamSize keep)
{
    p.camera = camera;
    for (int i = 0; i < p.cameras; ++i) ui_set_control_value(p.d, p.camera_item(i), i == camera ? 1 : 0);
    const std::vector<CamSize>& sizes = (*p.cams)[camera].sizes;
    const int n = p.sizes_of(camera);
    int kept = -1;
    for (int j = 0; j < p.slots; ++j) {
        const int16_t item = p.size_item(j);
        ui_show_item(p.d, item, j < n);
        if (j >= n) continue;
        ui_set_control_title(p.d, item, size_label(sizes[j]));
        if (sizes[j] == keep) kept = j;
    }
    select_size(p, kept);
}

CamSize selected_size(const Panel& p)
{
    if (p.size < 0) return CamSize{0, 0};
    return (*p.cams)[p.camera].sizes[p.size];
}

}  // namespace

void av_VD_NoCameraNotice()
{
    constexpr int16_t kNoticeWidth = 300, kNoticeHeight = 90;
    const UiDialogItem items[] = {
        {kUiItemButton, {kNoticeHeight - 34, kNoticeWidth - 90, kNoticeHeight - 14, kNoticeWidth - 14}, "OK", true},
        {kUiItemStatic, {14, 14, 50, kNoticeWidth - 14}, kVD_NoCameraText, false},
    };
    const UiDialogTemplate t{kDialogId, {kOrigin, kOrigin, int16_t(kOrigin + kNoticeHeight), int16_t(kOrigin + kNoticeWidth)},
                             "Camera Settings", items, 2, false};
    UiDialog* d = ui_get_new_dialog(t);
    if (!d) return;
    ui_set_dialog_default_item(d, kItemOK);
    ui_set_dialog_cancel_item(d, kItemOK);
    int16_t item = 0;
    while (item != kItemOK) ui_modal_dialog(d, av_UI_Dialogs_SGModalFilter, &item);
    ui_dispose_dialog(d);
}

bool av_VD_CameraDialog(const std::vector<CamDeviceInfo>& cameras, int* camera, int* size)
{
    Panel p;
    p.cams = &cameras;
    p.cameras = std::min<int>(static_cast<int>(cameras.size()), kVD_PanelCameras);
    if (p.cameras == 0) return false;
    for (int i = 0; i < p.cameras; ++i) p.slots = std::max(p.slots, p.sizes_of(i));

    const int16_t rows = static_cast<int16_t>(std::max(p.cameras, std::max(p.slots, 1)));
    const int16_t buttons_top = static_cast<int16_t>(kListTop + rows * kRow + 14);
    const int16_t height = static_cast<int16_t>(buttons_top + 34);
    // The texts stay alive while the dialog is built from them.
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(p.cameras + p.slots));
    for (int i = 0; i < p.cameras; ++i) texts.push_back(camera_label(cameras[i]));
    for (int j = 0; j < p.slots; ++j) texts.emplace_back();
    std::vector<UiDialogItem> items = {
        {kUiItemButton, {buttons_top, kWidth - 90, int16_t(buttons_top + 20), kWidth - 14}, "OK", true},
        {kUiItemButton, {buttons_top, kWidth - 180, int16_t(buttons_top + 20), kWidth - 104}, "Cancel", true},
        {kUiItemStatic, {10, kCameraLeft, 28, kCameraRight}, "Camera", false},
        {kUiItemStatic, {10, kSizeLeft, 28, kSizeRight}, "Picture size", false},
    };
    for (int i = 0; i < p.cameras + p.slots; ++i) {
        const bool is_camera = i < p.cameras;
        const int16_t row = static_cast<int16_t>(is_camera ? i : i - p.cameras);
        const int16_t top = static_cast<int16_t>(kListTop + row * kRow);
        items.push_back({kUiItemRadio,
                         {top, is_camera ? kCameraLeft : kSizeLeft, int16_t(top + kRow - 2),
                          is_camera ? kCameraRight : kSizeRight},
                         texts[static_cast<size_t>(i)].c_str(), true, 0, 1, 0});
    }
    const UiDialogTemplate t{kDialogId, {kOrigin, kOrigin, int16_t(kOrigin + height), int16_t(kOrigin + kWidth)},
                             "Camera Settings", items.data(), static_cast<int16_t>(items.size()), false};
    p.d = ui_get_new_dialog(t);
    if (!p.d) return false;
    ui_set_dialog_default_item(p.d, kItemOK);
    ui_set_dialog_cancel_item(p.d, kItemCancel);

    const int first = *camera >= 0 && *camera < p.cameras ? *camera : 0;
    const bool size_known = first == *camera && *size >= 0 && *size < p.sizes_of(first);
    select_camera(p, first, size_known ? cameras[first].sizes[*size] : CamSize{0, 0});

    int16_t item = 0;
    for (;;) {
        ui_modal_dialog(p.d, av_UI_Dialogs_SGModalFilter, &item);
        if (item == kItemOK || item == kItemCancel) break;
        const int i = item - kItemFirstCamera;
        if (i >= 0 && i < p.cameras) select_camera(p, i, selected_size(p));
        else if (i >= p.cameras && i < p.cameras + p.slots) select_size(p, i - p.cameras);
    }
    ui_dispose_dialog(p.d);
    if (item != kItemOK) return false;
    *camera = p.camera;
    *size = p.size;
    return true;
}
