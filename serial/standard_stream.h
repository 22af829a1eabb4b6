#pragma once

#include <QIODevice>
#include <QStringDecoder>
#include <cstdio>

// Standard output or error of a program without a window, written as UTF-8 text. Where the
// stream is a Windows console, the text reaches it as UTF-16 through the console's own call, so
// that accents show whatever the console's code page (850 in a Portuguese cmd.exe); a pipe or
// a file gets the UTF-8 bytes unchanged, as scripts expect, and so does every Unix terminal.
class StandardStream : public QIODevice {
public:
    explicit StandardStream(std::FILE *stream);
    // Whether the text goes to a Windows console rather than as bytes.
    bool isConsole() const { return m_console != nullptr; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    std::FILE *m_stream;
    void *m_console = nullptr;  // the console's handle, when the stream is one
    QStringDecoder m_decoder{QStringDecoder::Utf8};
};
