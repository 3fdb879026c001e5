// The open and save dialogs users see (see host/dialog.h): Qt's own file
// dialog (not the platform's, so it looks and behaves the same everywhere
// and tests can drive it), run modally as a dialog of the main window.
// Installed by ui_init.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include "host/dialog.h"
#include "host/file_root.h"
#include "host/mac_roman.h"
#include "host/ui/ui_internal.h"

namespace {

constexpr uint32_t kAllowMany = 0x80;   // the open dialog takes several items

QString qs(const char* mac)
{
    if (!mac) return QString();
    std::string u = mac_roman_to_utf8(reinterpret_cast<const uint8_t*>(mac), strlen(mac));
    // The program's messages end lines with CR.
    return QString::fromUtf8(u.data(), static_cast<qsizetype>(u.size())).trimmed();
}

int open_files(const char* title, const char*, uint32_t flags, std::vector<std::string>* paths)
{
    QFileDialog d(ui_menu_bar_qwidget(), qs(title));
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setAcceptMode(QFileDialog::AcceptOpen);
    d.setFileMode(flags & kAllowMany ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (d.exec() != QDialog::Accepted) return 0;
    for (const QString& f : d.selectedFiles()) paths->push_back(f.toStdString());
    return paths->empty() ? 0 : 1;
}

int save_file(const char* title, const char*, const char* default_name, std::string* path, bool* replacing)
{
    QFileDialog d(ui_menu_bar_qwidget(), qs(title));
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setFileMode(QFileDialog::AnyFile);
    const std::string folder = ui_save_dialog_folder(default_name);
    if (!folder.empty()) d.setDirectory(QString::fromStdString(folder));
    if (default_name) d.selectFile(qs(default_name));
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return 0;
    QString f = d.selectedFiles().first();
    *path = f.toStdString();
    // The dialog asked before accepting an existing item.
    *replacing = QFileInfo::exists(f);
    return 1;
}

const HostDialogDesktop kDesktop = {open_files, save_file};

}  // namespace

void ui_install_file_dialogs() { host_dialog_set_desktop(&kDesktop); }

std::string ui_save_dialog_folder(const char* default_name)
{
    const QString name = qs(default_name);
    if (!name.endsWith(".dkm", Qt::CaseInsensitive) && !name.endsWith(".mov", Qt::CaseInsensitive)) return "";
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (!videos.isEmpty() && QFileInfo(videos).isDir()) return videos.toStdString();
    const char* data = host_file_volume_root(kHostVolData);
    return data ? data : "";
}
