#include "ListenMenu.h"

#include "PlayerSettings.h"
#include "mixer/SourceChoice.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QMenu>
#include <QWidget>

#include <cstdlib>

namespace {

// How long the menu may wait for the server's list before it opens without it.
constexpr uint32_t kListTimeoutMs = 500;

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

CListenMenu* CListenMenu::Install(QWidget* pDialog, QWidget* pPanel) {
    mixer::setChosenSource(StartingChoice());
    return new CListenMenu(pDialog, pPanel);
}

CListenMenu::CListenMenu(QWidget* pDialog, QWidget* pPanel)
    : QObject(pDialog), m_pDialog(pDialog), m_pPanel(pPanel) {
    // A right click on the face reaches the panel: the face view leaves it to its parent.
    m_pPanel->installEventFilter(this);
    // The menu key goes to the control with the focus; those without a menu of their own
    // leave it to the dialog.
    m_pDialog->installEventFilter(this);
}

std::string CListenMenu::StartingChoice() {
    if (const char* pOverride = std::getenv("MIMLET_SOURCE")) {
        if (auto problem = CPlayerSettings::SourceNameProblem(pOverride)) {
            mixer::notice("MIMLET_SOURCE holds " + *problem +
                          ": the mouth follows the sound being played");
            return {};
        }
        return pOverride;
    }
    return CPlayerSettings::KeptSource();
}

void CListenMenu::Choose(const std::string& name) {
    mixer::setChosenSource(name);
    CPlayerSettings::KeepSource(name);
}

QString CListenMenu::EntryText(const mixer::SoundSource& source) {
    const std::string& own = source.description.empty() ? source.name : source.description;
    if (source.kind == mixer::SourceKind::outputMonitor) {
        const std::string& output = source.sinkDescription.empty() ? own : source.sinkDescription;
        return QStringLiteral("Sound played on %1").arg(FromUtf8(output));
    }
    if (source.bCapture) {
        return QStringLiteral("Microphone: %1").arg(FromUtf8(own));
    }
    return FromUtf8(own);
}

void CListenMenu::AddEntries(QMenu* pMenu, const mixer::SourceListing& listing,
                             const std::string& chosen) {
    pMenu->addSection(QStringLiteral("Listen to"));
    auto* pGroup = new QActionGroup(pMenu);
    pGroup->setExclusive(true);
    auto add = [&](const QString& text, const std::string& name) {
        QAction* pAction = pMenu->addAction(text);
        pAction->setCheckable(true);
        pAction->setChecked(name == chosen);
        pAction->setData(FromUtf8(name));
        pGroup->addAction(pAction);
        return pAction;
    };
    add(QStringLiteral("Sound being played"), std::string());
    // Outputs first, then inputs, each in the server's order.
    bool bListed = chosen.empty();
    for (mixer::SourceKind kind : {mixer::SourceKind::outputMonitor, mixer::SourceKind::input}) {
        for (const mixer::SoundSource& source : listing.sources) {
            if (source.kind == kind) {
                add(EntryText(source), source.name);
                bListed = bListed || source.name == chosen;
            }
        }
    }
    if (!listing.bAnswered) {
        pMenu->addAction(QStringLiteral("No sound server answered"))->setEnabled(false);
    }
    if (!bListed) {
        // The meters fall back to the sound being played until this source returns.
        add(QStringLiteral("%1 (not there now)").arg(FromUtf8(chosen)), chosen)->setEnabled(false);
    }
    QObject::connect(pGroup, &QActionGroup::triggered, pMenu,
                     [](QAction* pAction) { Choose(pAction->data().toString().toStdString()); });
}

// The menu pops up without a loop of its own, so the face keeps moving while it is open.
void CListenMenu::Show(const QPoint& globalPos) {
    auto* pMenu = new QMenu(m_pDialog);
    pMenu->setObjectName(QStringLiteral("ListenMenu"));
    AddEntries(pMenu, mixer::listSources(kListTimeoutMs), mixer::chosenSource());
    for (const Section& section : m_sections)
        section(pMenu);
    connect(pMenu, &QMenu::aboutToHide, pMenu, &QObject::deleteLater);
    pMenu->popup(globalPos);
}

bool CListenMenu::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pEvent->type() != QEvent::ContextMenu) {
        return false;
    }
    auto* pMenuEvent = static_cast<QContextMenuEvent*>(pEvent);
    if (pWatched == m_pPanel) {
        Show(pMenuEvent->reason() == QContextMenuEvent::Mouse
                 ? pMenuEvent->globalPos()
                 : m_pPanel->mapToGlobal(m_pPanel->rect().center()));
        return true;
    }
    if (pWatched == m_pDialog && pMenuEvent->reason() == QContextMenuEvent::Keyboard) {
        Show(m_pPanel->mapToGlobal(m_pPanel->rect().center()));
        return true;
    }
    return false;
}
