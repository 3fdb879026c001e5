// The launch benchmark's peer: the least a Qt program does to put a window
// of the splash's size on the screen. It writes one byte to the descriptor
// named by DORNAK_REPORT_FIRST_PAINT_FD when the window is first painted.
#include <unistd.h>

#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <cstdlib>

namespace {

class Window : public QWidget {
public:
    explicit Window(int fd) : fd_(fd) { resize(420, 260); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (fd_ >= 0) {
            char b = 'p';
            ssize_t n = write(fd_, &b, 1);
            (void)n;
            fd_ = -1;
        }
        QPainter(this).fillRect(rect(), QColor(0x18, 0x30, 0x7a));
    }

private:
    int fd_;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const char* fd = getenv("DORNAK_REPORT_FIRST_PAINT_FD");
    Window w(fd ? atoi(fd) : -1);
    w.show();
    return app.exec();
}
