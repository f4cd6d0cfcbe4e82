/*
 * Shows a real modal box unless a test has queued an answer. A queued answer is used up by the
 * next call, which records the title, text and icon for lastAnswered and returns the button
 * without showing anything.
 */
#include "app/MessageBox.h"

namespace {
std::optional<QMessageBox::StandardButton> nextAnswer;
std::optional<MessageBox::Shown> answered;
} // namespace

QMessageBox::StandardButton MessageBox::information(QWidget *parent, const QString &title,
                                                    const QString &text, QMessageBox::Icon icon)
{
    if (nextAnswer) {
        const QMessageBox::StandardButton answer = *nextAnswer;
        nextAnswer.reset();
        answered = Shown {title, text, icon};
        return answer;
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // exec returns the closing button's code, cast back to a StandardButton.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void MessageBox::setNextAnswer(QMessageBox::StandardButton answer)
{
    nextAnswer = answer;
}

std::optional<MessageBox::Shown> MessageBox::lastAnswered()
{
    return answered;
}

void MessageBox::clearLastAnswered()
{
    answered.reset();
}
