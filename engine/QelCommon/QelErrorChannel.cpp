/*
 * Routes error texts from any thread to one sink. QelReportError picks the installed sink, else
 * the default one, else the traces. The sinks and the capture text are function-local statics
 * shared by the process under one mutex. QelErrorCapture installs a sink that appends to the
 * shared text and puts the previous sink back when it ends, so captures must end in reverse order
 * of creation.
 */
#include "QelCommon/QelErrorChannel.h"

#include "TavFormat.h"
#include "TavTrace.h"

#include <cstdarg>
#include <mutex>

namespace {

std::mutex& SinkLock()
{
    static std::mutex lock;
    return lock;
}

QelErrorSink& Sink()
{
    static QelErrorSink sink;
    return sink;
}

QelErrorSink& DefaultSink()
{
    static QelErrorSink sink;
    return sink;
}

std::string& Captured()
{
    static std::string text;
    return text;
}

}  // namespace

void QelReportError(const std::string& text)
{
    // The sink is copied under the lock but called after it is released, because a sink may take
    // the same lock, as the one of QelErrorCapture does.
    QelErrorSink sink;
    {
        std::lock_guard<std::mutex> guard(SinkLock());
        sink = Sink() ? Sink() : DefaultSink();
    }
    if (sink)
        sink(text);
    else
        TavTrace("%s", text.c_str());
}

void QelReportErrorF(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = TavFormatV(format, args);
    va_end(args);
    QelReportError(text);
}

QelErrorSink QelSetErrorSink(QelErrorSink sink)
{
    std::lock_guard<std::mutex> guard(SinkLock());
    QelErrorSink previous = std::move(Sink());
    Sink() = std::move(sink);
    return previous;
}

void QelSetDefaultErrorSink(QelErrorSink sink)
{
    std::lock_guard<std::mutex> guard(SinkLock());
    DefaultSink() = std::move(sink);
}

QelErrorCapture::QelErrorCapture()
{
    {
        std::lock_guard<std::mutex> guard(SinkLock());
        Captured().clear();
    }
    m_Previous = QelSetErrorSink([](const std::string& text) {
        std::lock_guard<std::mutex> guard(SinkLock());
        Captured() += text;
    });
}

QelErrorCapture::~QelErrorCapture()
{
    QelSetErrorSink(std::move(m_Previous));
}

std::string QelErrorCapture::Text() const
{
    std::lock_guard<std::mutex> guard(SinkLock());
    return Captured();
}

void QelErrorCapture::Clear()
{
    std::lock_guard<std::mutex> guard(SinkLock());
    Captured().clear();
}
