/*
 * Shows a modeless progress window and lets code on another thread drive it. Each proxy update is
 * a lambda that Post runs at once on the user-interface thread or queues there, so calls from one
 * worker take effect in the order they were made. The proxy and its lambdas share one State,
 * through which the Cancel click travels back to the worker.
 */
#include "RzProgressWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>

namespace {

QPointer<RzProgressDialog> g_LatestWindow;

// Runs `work` on the user-interface thread without waiting.
void Post(std::function<void()> work)
{
    if (QThread::currentThread() == qApp->thread())
        work();
    else
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
}

}  // namespace

RzProgressDialog::RzProgressDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("dialog191");
    setWindowTitle("Working...");
    setModal(false);
    // The window reports; the keys stay with the window the user works in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_pText = new QLabel("Working...");
    m_pBar = new QProgressBar;
    m_pBar->setObjectName("progress1183");
    m_pBar->setRange(0, 100);
    m_pBar->setValue(0);
    m_pCancel = new QPushButton("Cancel");
    m_pCancel->setObjectName("button1184");
    auto* row = new QHBoxLayout;
    row->addWidget(m_pBar, 1);
    row->addWidget(m_pCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pText);
    layout->addLayout(row);
    // 295 x 66 dialog units.
    resize(440, 100);
    connect(m_pCancel, &QPushButton::clicked, this, [this] { m_Cancel = true; });
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void RzProgressDialog::SetText(const QString& text)
{
    // The progress's title names the window as well as its text line.
    m_pText->setText(text);
    setWindowTitle(text);
}

void RzProgressDialog::SetPosition(int percent)
{
    // Out-of-range values stop at the ends: 130 shows 100 and -5 shows 0.
    m_pBar->setValue(std::clamp(percent, 0, 100));
}

QString RzProgressDialog::GetText() const
{
    return m_pText->text();
}

int RzProgressDialog::GetPosition() const
{
    return m_pBar->value();
}

// Held by shared_ptr, because a queued lambda can outlive the proxy that posted it. `window` is
// touched only inside posted lambdas; the atomics are what crosses threads.
struct RzProgressProxy::State {
    QPointer<RzProgressDialog> window;
    std::atomic<bool> cancel{false};
    // The latest position; a worker that moves the bar often posts one update
    // until the window took it.
    std::atomic<int> position{0};
    std::atomic<bool> positionPosted{false};
};

RzProgressProxy::RzProgressProxy(const std::string& caption) : m_pState(std::make_shared<State>())
{
    Post([state = m_pState, text = QString::fromStdString(caption)] {
        auto* window = new RzProgressDialog(QApplication::activeWindow());
        // Closing deletes the window, whether the user or the proxy's destructor closes it; the
        // QPointers then turn null, which the later lambdas test for.
        window->setAttribute(Qt::WA_DeleteOnClose);
        if (!text.isEmpty())
            window->SetText(text);
        QObject::connect(window->GetCancelButton(), &QPushButton::clicked, window, [state] { state->cancel = true; });
        state->window = window;
        g_LatestWindow = window;
        window->show();
    });
}

RzProgressProxy::~RzProgressProxy()
{
    Post([state = m_pState] {
        if (state->window)
            state->window->close();
    });
}

void RzProgressProxy::SetCaption(const std::string& caption)
{
    Post([state = m_pState, text = QString::fromStdString(caption)] {
        if (state->window)
            state->window->SetText(text);
    });
}

void RzProgressProxy::SetPosition(int percent)
{
    m_pState->position = percent;
    // The position is stored before this test, so an update already queued picks it up: 10, 11 and
    // 12 set before the window's turn cost one post and show 12.
    if (m_pState->positionPosted.exchange(true))
        return;
    Post([state = m_pState] {
        // Cleared before the position is read: a value stored after the read then posts again
        // instead of being missed.
        state->positionPosted = false;
        if (state->window)
            state->window->SetPosition(state->position);
    });
}

bool RzProgressProxy::IsCancelPressed()
{
    return m_pState->cancel;
}

RzProgressDialog* RzProgressProxy::GetLatestWindow()
{
    return g_LatestWindow.data();
}
