// The "Working..." window: a text line, a bar from 0 to 100 and Cancel. The
// core drives it through a proxy that any thread may use; the window itself
// lives on the user-interface thread.
#pragma once

#include "TavUserInterface.h"

#include <QDialog>
#include <atomic>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

class RzProgressDialog : public QDialog {
    Q_OBJECT

public:
    explicit RzProgressDialog(QWidget* parent = nullptr);
    void SetText(const QString& text);
    void SetPosition(int percent);
    QString GetText() const;
    int GetPosition() const;
    bool IsCancelPressed() const { return m_Cancel; }
    QPushButton* GetCancelButton() const { return m_pCancel; }

private:
    QLabel* m_pText;
    QProgressBar* m_pBar;
    QPushButton* m_pCancel;
    bool m_Cancel = false;
};

class RzProgressProxy : public CTavProgressWindow {
public:
    explicit RzProgressProxy(const std::string& caption);
    ~RzProgressProxy() override;
    void SetCaption(const std::string& caption) override;
    void SetPosition(int percent) override;
    bool IsCancelPressed() override;

    // The window of the proxy that was created last (tests), or null.
    static RzProgressDialog* GetLatestWindow();

private:
    struct State;
    std::shared_ptr<State> m_pState;
};
