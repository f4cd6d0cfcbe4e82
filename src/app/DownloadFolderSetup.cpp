/*
 * In the installed layout only, makes the download folder at start-up; a failure becomes a message
 * for the user, which reportDownloadFolderProblem shows in a warning box.
 */
#include "app/DownloadFolderSetup.h"

#include "app/BuildConfig.h"
#include "app/MessageBox.h"
#include "platform/ApplicationFolder.h"

#include <QFile>

#include <filesystem>
#include <system_error>

QString prepareDownloadFolder()
{
    if (platform::layout() != platform::Layout::Installed)
        return QString();
    const QString folder = platform::downloadFolder();
    std::error_code error;
    // encodeName gives the file-system encoding of the name, so the path matches the folder the
    // program later writes to.
    const std::filesystem::path path(QFile::encodeName(folder).toStdString());
    std::filesystem::create_directories(path, error);
    // If no error was reported but the path still is not a folder (a file of that name), the
    // result is reported as not_a_directory.
    if (!error && !std::filesystem::is_directory(path, error))
        error = std::make_error_code(std::errc::not_a_directory);
    if (!error)
        return QString();
    return QStringLiteral("Quendal could not make its download folder\n%1\n(%2).\n\n"
                          "Downloads will fail until that folder exists and you may write in it.")
        .arg(folder, QString::fromLocal8Bit(error.message().c_str()));
}

void reportDownloadFolderProblem(QWidget *parent, const QString &problem)
{
    MessageBox::information(parent, QLatin1String(BuildConfig::ApplicationTitle), problem,
                            QMessageBox::Warning);
}
