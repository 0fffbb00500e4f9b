#pragma once
// What the mouth listens to, chosen in the display panel's context menu (a right click on
// the panel or the face on it, or the menu key in the dialog): "Sound being played" (the
// default output's monitor, followed as the default changes), the sound played on each
// output, or an input. The entries come from the sound server each time the menu opens.
//
// The choice goes to every level meter at once (the open one and every later one) and is
// kept across runs in the user's configuration folder by the source's name. MIMLET_SOURCE
// overrides the kept choice for one run (set and empty: the sound being played).

#include "mixer/SoundSources.h"

#include <QObject>

#include <functional>
#include <string>
#include <vector>

class QMenu;
class QWidget;

class CListenMenu : public QObject {
public:
    // Applies the starting choice to the meters and gives the panel its menu. The menu
    // lives as long as pDialog. Call before the first face view is made.
    static CListenMenu* Install(QWidget* pDialog, QWidget* pPanel);

    // MIMLET_SOURCE when it is set (this run only), otherwise the kept choice.
    static std::string StartingChoice();
    // Makes `name` (empty: the sound being played) what the meters listen to, and keeps it.
    static void Choose(const std::string& name);

    // Adds the "Listen to" section for `listing` to pMenu, with the entry of `chosen`
    // checked. A chosen source that the listing lacks gets a checked, disabled entry of
    // its own. Each entry's data is the source's name (empty for the sound being played).
    static void AddEntries(QMenu* pMenu, const mixer::SourceListing& listing,
                           const std::string& chosen);
    // The entry's text for one source.
    static QString EntryText(const mixer::SoundSource& source);

    // Entries of other parts of the player (the face window's, the camera's), added after
    // "Listen to" each time the menu opens, in the order they were added.
    using Section = std::function<void(QMenu* pMenu)>;
    void AddSectionAfter(Section section) { m_sections.push_back(std::move(section)); }

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    CListenMenu(QWidget* pDialog, QWidget* pPanel);
    // Asks the server for its sources and shows the menu at `globalPos`.
    void Show(const QPoint& globalPos);

    QWidget* m_pDialog;                         // owns this object
    QWidget* m_pPanel;                          // a child of m_pDialog
    std::vector<Section> m_sections; // added after "Listen to"
};
