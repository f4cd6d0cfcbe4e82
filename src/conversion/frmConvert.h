#pragma once

#include <QDialog>

#include <memory>

class AVC;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

// The small modal window that runs one conversion of the downloaded file and closes itself once
// the converter has completed, leaving "Done!" (or what went wrong) on the main status line.
class frmConvert : public QDialog
{
    Q_OBJECT
public:
    explicit frmConvert(QWidget *parent = nullptr);
    ~frmConvert() override;

    // The load: a new converter, the bar at 20, and the conversion started for the main window's
    // file and target. When it could not start, the window is already finished afterwards.
    void Form_Load();
    // Applies the named preset to AVC1 and starts the conversion of SrcPath.
    void ConvertFLV(const QString &FormatType, const QString &SrcPath);
    // True once the window has nothing more to do (closed, or never got going).
    bool isFinished() const { return m_finished; }

    QProgressBar *pb2 = nullptr;
    QLineEdit *Text1 = nullptr;
    QPushButton *Command1 = nullptr;
    QTimer *Timer1 = nullptr;
    std::unique_ptr<AVC> AVC1;
    bool ConversionRunning = false;

public slots:
    void reject() override; // Esc does not close this window
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent *event) override; // nor does the window manager's close
    void showEvent(QShowEvent *event) override;

private:
    void AVC1_Complete();
    void AVC1_ErrorEvent(const QString &ErrorMessage);
    void Timer1_Timer();
    void finish(const QString &statusText);

    QString m_failure; // what went wrong, reported on the status line instead of "Done!"
    bool m_finished = false;
};
