/*
 * Wraps a parentless Qt text widget in an opaque handle, so callers need no Qt types. A
 * QApplication must exist before the first call. Appending changes the document at once, while
 * painting waits until the caller pumps events.
 */
#include "bench/peers/plain_text_log.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <cstdio>

struct PlainTextLog {
    QPlainTextEdit* edit = nullptr;
    int pixel_size = 0;
    int max_blocks = 0;
};

PlainTextLog* plain_text_log_new(int width, int height, int pixel_size, int max_blocks)
{
    auto* log = new PlainTextLog;
    log->pixel_size = pixel_size;
    log->max_blocks = max_blocks;
    log->edit = new QPlainTextEdit;
    QFont f("DejaVu Sans");
    f.setPixelSize(pixel_size);
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setKerning(false);
    f.setStyleStrategy(QFont::StyleStrategy(QFont::NoSubpixelAntialias | QFont::NoFontMerging));
    log->edit->setFont(f);
    log->edit->setReadOnly(true);
    log->edit->setUndoRedoEnabled(false);
    log->edit->setFrameStyle(0);
    // A margin here would narrow the width left for wrapping.
    log->edit->document()->setDocumentMargin(0);
    log->edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log->edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log->edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log->edit->setMaximumBlockCount(max_blocks);
    log->edit->setFixedSize(width, height);
    log->edit->show();
    return log;
}

void plain_text_log_dispose(PlainTextLog* log)
{
    // The widget has no parent to delete it, so it goes before the handle that holds its pointer.
    delete log->edit;
    delete log;
}

void plain_text_log_append(PlainTextLog* log, const std::string& utf8_line)
{
    log->edit->appendPlainText(QString::fromUtf8(utf8_line.data(), qsizetype(utf8_line.size())));
}

void plain_text_log_pump() { QApplication::processEvents(); }

// Each block counts one separator, so an empty log gives 1 and the lines "ab" and "cd" give 6.
int plain_text_log_chars(PlainTextLog* log) { return log->edit->document()->characterCount(); }

std::string plain_text_log_last(PlainTextLog* log)
{
    // An appended line holding a newline becomes several blocks, and only its final part comes
    // back.
    return log->edit->document()->lastBlock().text().toStdString();
}

std::string plain_text_log_settings(PlainTextLog* log)
{
    char s[256];
    snprintf(s, sizeof s,
             "QPlainTextEdit::appendPlainText, setMaximumBlockCount(%d), read-only, no undo, wrap at widget width "
             "%d px, DejaVu Sans %d px, shown, offscreen",
             log->max_blocks, log->edit->width(), log->pixel_size);
    return s;
}
