// The engine services' error channel: file errors, invariant reports and the
// messages that end in a line feed. Any thread may report. The texts go to the
// installed sink; without one to the default sink, which the application sets
// to its message view at start-up and which is the traces otherwise. A host
// or a test installs its own sink.
#pragma once

#include <functional>
#include <string>

using QelErrorSink = std::function<void(const std::string& text)>;

// Reports one text on the error channel.
void QelReportError(const std::string& text);
void QelReportErrorF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Installs a sink (an empty function restores the default); returns the previous one.
QelErrorSink QelSetErrorSink(QelErrorSink sink);
// Sets the sink that stands in while none is installed (an empty function
// restores the traces).
void QelSetDefaultErrorSink(QelErrorSink sink);

// Collects the error channel for the lifetime of the object (tests, tools).
class QelErrorCapture {
public:
    QelErrorCapture();
    ~QelErrorCapture();
    QelErrorCapture(const QelErrorCapture&) = delete;
    QelErrorCapture& operator=(const QelErrorCapture&) = delete;
    std::string Text() const;
    void Clear();

private:
    QelErrorSink m_Previous;
};
