#pragma once

#include <QMessageBox>
#include <QString>

#include <optional>

// Every modal message box of the program goes through here, so a test can answer the next one
// instead of a real box blocking it (and see what it would have shown).
class MessageBox
{
public:
    struct Shown
    {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    // A box with one OK button; returns the button that closed it.
    static QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text,
                                                   QMessageBox::Icon icon);

    // The next box is not shown: it is recorded and answered with this button.
    static void setNextAnswer(QMessageBox::StandardButton answer);
    static std::optional<Shown> lastAnswered();
    static void clearLastAnswered();
};
