/*
 * Implements the core's user-interface calls with Qt dialogs and widgets and, where it is built
 * in, SDL audio. Message boxes, property sheets, file dialogs and the calls on the project window
 * hand a lambda to RzOnUiThread, which runs it on the application's thread while the caller waits,
 * so results are written straight into the caller's locals. Dialogs then pass through RzRunModal,
 * where an installed hook can take the place of the modal loop. The hook and the count of
 * RzEventsHeld guards are shared by the whole process; the message view, project window and status
 * sink are set from outside and may be unset.
 */
#include "RzQtUi.h"

#include "RzDialogs.h"
#include "RzMessageView.h"
#include "RzPages.h"
#include "RzProgressWindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <algorithm>
#include <mutex>

#ifdef RZ_HAVE_SDL_AUDIO
#include <SDL.h>
#endif

namespace {

RzModalHook g_ModalHook;
// A count and not a flag, so guards may nest: with two alive it is 2, and when the inner one ends
// it is 1 and events stay held.
int g_EventsHeld = 0;

bool OnUiThread()
{
    // Without an application object there is no such thread and the answer is false; RzOnUiThread
    // tests qApp again for that case.
    return qApp != nullptr && QThread::currentThread() == qApp->thread();
}

}  // namespace

RzEventsHeld::RzEventsHeld()
{
    ++g_EventsHeld;
}

RzEventsHeld::~RzEventsHeld()
{
    --g_EventsHeld;
}

bool RzEventsHeld::Active()
{
    return g_EventsHeld > 0;
}

void RzSetModalHook(RzModalHook hook)
{
    g_ModalHook = std::move(hook);
}

int RzRunModal(QDialog& dialog)
{
    if (g_ModalHook) {
        // The result is preset, so a hook that returns without accepting the dialog counts as a
        // cancel.
        dialog.setResult(QDialog::Rejected);
        g_ModalHook(dialog);
        return dialog.result();
    }
    return dialog.exec();
}

void RzOnUiThread(const std::function<void()>& work)
{
    // On the user-interface thread the work must run directly, because a blocking queued call to
    // one's own thread would deadlock. With no application there is no event loop to queue to, so
    // it also runs at once. In the remaining case the caller blocks until the work is done, which
    // keeps the locals it captured by reference alive.
    if (OnUiThread() || qApp == nullptr)
        work();
    else
        QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection);
}

QString RzQtFilter(const std::string& filter)
{
    // The parts come in pairs of description and pattern, and only the description is kept. "A
    // (*.a)|*.a|B (*.b)|*.b||" splits into six parts; i = 0 and 2 give the two entries, and i = 4
    // is the empty end mark and is skipped. A last part without a partner is ignored.
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].isEmpty())
            out << parts[i];
    return out.join(";;");
}

TavAnswer CRzQtUi::MessageBox(const TavQuestion& question)
{
    // Stands as the answer if the box ends without a clicked button, for example when a modal hook
    // just returns.
    TavAnswer answer = question.safeDefault;
    RzOnUiThread([&] {
        QMessageBox box(QApplication::activeWindow());
        box.setWindowTitle(QString::fromStdString(question.caption));
        box.setText(QString::fromStdString(question.text).replace("\r\n", "\n"));
        switch (question.icon) {
        case TavIcon::None: box.setIcon(QMessageBox::NoIcon); break;
        case TavIcon::Information: box.setIcon(QMessageBox::Information); break;
        case TavIcon::Question: box.setIcon(QMessageBox::Question); break;
        case TavIcon::Warning: box.setIcon(QMessageBox::Warning); break;
        case TavIcon::Error: box.setIcon(QMessageBox::Critical); break;
        }
        // The choice is read back from clickedButton() through these pairs, because the button
        // with its own cancel text has no standard button code to return.
        std::vector<std::pair<QAbstractButton*, TavAnswer>> buttons;
        auto add = [&](QMessageBox::StandardButton button, TavAnswer meaning) {
            buttons.emplace_back(box.addButton(button), meaning);
        };
        switch (question.buttons) {
        case TavButtons::Ok: add(QMessageBox::Ok, TavAnswer::Ok); break;
        case TavButtons::OkCancel:
            add(QMessageBox::Ok, TavAnswer::Ok);
            if (question.cancelText.empty())
                add(QMessageBox::Cancel, TavAnswer::Cancel);
            else  // not the rejecting role: Escape must not pick it
                buttons.emplace_back(
                    box.addButton(QString::fromStdString(question.cancelText), QMessageBox::ActionRole),
                    TavAnswer::Cancel);
            break;
        case TavButtons::YesNo: add(QMessageBox::Yes, TavAnswer::Yes); add(QMessageBox::No, TavAnswer::No); break;
        case TavButtons::YesNoCancel:
            add(QMessageBox::Yes, TavAnswer::Yes);
            add(QMessageBox::No, TavAnswer::No);
            add(QMessageBox::Cancel, TavAnswer::Cancel);
            break;
        }
        // Only the label changes here; the button keeps its role and its paired meaning. An empty
        // text leaves Qt's own label.
        for (auto& [button, meaning] : buttons) {
            if (meaning == TavAnswer::Yes && !question.yesText.empty())
                button->setText(QString::fromStdString(question.yesText));
            if (meaning == TavAnswer::No && !question.noText.empty())
                button->setText(QString::fromStdString(question.noText));
        }
        // Return, Escape and the close button all answer the safe default.
        for (auto& [button, meaning] : buttons)
            if (meaning == question.safeDefault) {
                box.setDefaultButton(static_cast<QPushButton*>(button));
                box.setEscapeButton(button);
            }
        RzRunModal(box);
        for (auto& [button, meaning] : buttons)
            if (box.clickedButton() == button)
                answer = meaning;
    });
    return answer;
}

void CRzQtUi::SetMessage(const std::string& text)
{
    // With no project frame open there is no view, and the text is dropped.
    if (m_pMessageView != nullptr)
        m_pMessageView->SetMessage(text);
}

void CRzQtUi::AppendMessage(const std::string& text)
{
    if (m_pMessageView != nullptr)
        m_pMessageView->AppendMessage(text);
}

std::unique_ptr<CTavProgressWindow> CRzQtUi::CreateProgressWindow(const std::string& caption)
{
    return std::make_unique<RzProgressProxy>(caption);
}

bool CRzQtUi::RunPropertySheet(CTavPropertySheet& sheet)
{
    bool ok = false;
    RzOnUiThread([&] {
        RzPropertySheetDialog dialog(sheet, QApplication::activeWindow());
        ok = RzRunModal(dialog) == QDialog::Accepted;
    });
    return ok;
}

std::optional<std::string> CRzQtUi::BrowseForFile(const TavFileDialog& dialog)
{
    // Works on a copy with multiple selection off and goes through BrowseForFiles, so the file
    // hook serves both calls.
    TavFileDialog single = dialog;
    single.multiple = false;
    std::optional<std::vector<std::string>> names = BrowseForFiles(single);
    if (!names || names->empty())
        return std::nullopt;
    return names->front();
}

std::optional<std::vector<std::string>> CRzQtUi::BrowseForFiles(const TavFileDialog& dialog)
{
    // The hook answers on the calling thread, before any Qt dialog is made.
    if (m_FileHook)
        return m_FileHook(dialog);
    std::optional<std::vector<std::string>> result;
    RzOnUiThread([&] {
        QFileDialog box(QApplication::activeWindow(), QString::fromStdString(dialog.title));
        box.setAcceptMode(dialog.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        box.setFileMode(!dialog.open ? QFileDialog::AnyFile
                                     : dialog.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        box.setNameFilter(RzQtFilter(dialog.filter));
        box.setDefaultSuffix(QString::fromStdString(dialog.defaultExtension));
        if (!dialog.initialName.empty())
            box.selectFile(QString::fromStdString(dialog.initialName));
        // Returning here leaves the result empty, which is how the caller tells a cancel from a
        // choice.
        if (RzRunModal(box) != QDialog::Accepted)
            return;
        std::vector<std::string> names;
        for (const QString& name : box.selectedFiles())
            names.push_back(name.toStdString());
        result = std::move(names);
    });
    return result;
}

void CRzQtUi::ShowResourceCatalogs()
{
    RzOnUiThread([] { RzRunResourceCatalogsDialog(); });
}

void CRzQtUi::ProcessEvents()
{
    // Called from a worker thread, or while a guard is alive, this does nothing.
    if (OnUiThread() && !RzEventsHeld::Active())
        QCoreApplication::processEvents();
}

void CRzQtUi::SetStatusText(const std::string& text)
{
    if (!m_StatusSink)
        return;
    const QString message = QString::fromStdString(text);
    // A worker does not wait here, so the queued call carries its own copies of the sink and the
    // message; references would be dead by the time it runs.
    if (OnUiThread())
        m_StatusSink(message);
    else
        QMetaObject::invokeMethod(qApp, [sink = m_StatusSink, message] { sink(message); }, Qt::QueuedConnection);
}

bool CRzQtUi::MoveProjectFrame(const TavRect& rect)
{
    bool moved = false;
    RzOnUiThread([&] {
        if (m_pProjectWindow == nullptr)
            return;
        // A maximized window would not move.
        if (m_pProjectWindow->isMaximized())
            m_pProjectWindow->showNormal();
        // An inverted rectangle gets size 0 and not a negative one: left 100 and right 60 give
        // width 0.
        m_pProjectWindow->setGeometry(rect.left, rect.top, std::max(0, rect.right - rect.left),
                                      std::max(0, rect.bottom - rect.top));
        // Paints before returning, where update() would wait for the event loop.
        m_pProjectWindow->repaint();
        moved = true;
    });
    return moved;
}

std::optional<TavRect> CRzQtUi::GetClientArea()
{
    std::optional<TavRect> area;
    RzOnUiThread([&] {
        if (m_pClientArea != nullptr)
            area = TavRect{0, 0, m_pClientArea->width(), m_pClientArea->height()};
    });
    return area;
}

#ifdef RZ_HAVE_SDL_AUDIO
namespace {

// One audio device, opened for the format of the sound it plays; a sound of
// another format waits for the device to fall silent and reopens it.
struct SoundDevice {
    // Held through the whole of PlayWave, so two callers cannot both find the device silent and
    // queue their sounds together.
    std::mutex lock;
    bool initialised = false;
    SDL_AudioDeviceID device = 0;
    SDL_AudioSpec format {};
};

SoundDevice& Sound()
{
    static SoundDevice sound;
    return sound;
}

}  // namespace

bool CRzQtUi::PlayWave(const std::vector<uint8_t>& wave)
{
    SoundDevice& sound = Sound();
    std::lock_guard guard(sound.lock);
    // A failed start leaves the flag false, so the next call tries again.
    if (!sound.initialised) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
        sound.initialised = true;
    }
    // A sound still playing is not interrupted.
    if (sound.device != 0 && SDL_GetQueuedAudioSize(sound.device) > 0)
        return false;
    // The source reads the wave's memory in place. The 1 passed to SDL_LoadWAV_RW makes it close
    // the source whether loading works or not.
    SDL_RWops* source = SDL_RWFromConstMem(wave.data(), static_cast<int>(wave.size()));
    if (source == nullptr)
        return false;
    SDL_AudioSpec waveFormat {};
    Uint8* samples = nullptr;
    Uint32 length = 0;
    if (SDL_LoadWAV_RW(source, 1, &waveFormat, &samples, &length) == nullptr)
        return false;
    if (sound.device != 0 && (waveFormat.freq != sound.format.freq || waveFormat.format != sound.format.format ||
                              waveFormat.channels != sound.format.channels)) {
        SDL_CloseAudioDevice(sound.device);
        sound.device = 0;
    }
    if (sound.device == 0) {
        // With no changes allowed, SDL converts to the hardware itself, so the stored format stays
        // that of the sound and the comparison above holds for the next one.
        sound.device = SDL_OpenAudioDevice(nullptr, 0, &waveFormat, &sound.format, 0);
        if (sound.device == 0) {
            SDL_FreeWAV(samples);
            return false;
        }
    }
    // SDL copies the samples into its queue, so they can be freed right after.
    const bool queued = SDL_QueueAudio(sound.device, samples, length) == 0;
    SDL_FreeWAV(samples);
    // A newly opened device is paused; on one already running this changes nothing.
    if (queued)
        SDL_PauseAudioDevice(sound.device, 0);
    return queued;
}
#else
bool CRzQtUi::PlayWave(const std::vector<uint8_t>&)
{
    return false;
}
#endif
