#pragma once

#include "app/frmMain.h"
#include "support/ScriptedTransfer.h"
#include "support/TempAppFolder.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <memory>
#include <ostream>

// The enabled and shown states of the main window's buttons and notice panel.
struct ButtonStates
{
    bool download, cancel, exit, open, panelShown;
    bool operator==(const ButtonStates &) const = default;
};

inline void PrintTo(const ButtonStates &s, std::ostream *out)
{
    *out << "download=" << s.download << " cancel=" << s.cancel << " exit=" << s.exit << " open=" << s.open
         << " panel=" << s.panelShown;
}

// The real main window in a throw-away application folder, with scripted transfers in place of the
// real ones: page answers the watch-page fetch, video the download's request.
class ScriptedWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<frmMain>();
        window->Form_Load();
        page = new ScriptedTransfer;
        video = new ScriptedTransfer;
        window->setTransfers(page, video);
    }

    ButtonStates states() const;
    // The video request answers with body and its length.
    void serve(const QByteArray &body);
    // The saved file's bytes, or "<missing>".
    QByteArray saved(const QString &title) const;
    // The bytes of the partial file a download writes until it is whole, or "<missing>".
    QByteArray partial(const QString &title) const;

    TempAppFolder app;
    std::unique_ptr<frmMain> window;
    ScriptedTransfer *page = nullptr;
    ScriptedTransfer *video = nullptr;
};
