#pragma once
// The player's main window: a modeless dialog with the display panel over which the face
// view is placed, the location box with Browse, the Audio Level slider, the Small check
// box, Help, two logos and two hidden controls (the default button that makes Enter load,
// the static that carries a handed-over location).
//
// The dialog owns the face buffer; the view it puts up is owned by its holder (over the
// application's m_pView): the dialog deletes and replaces it through the holder.
//
// A load runs while the window goes on: the read (or a model's import) waits in a local event
// loop (CLoadWait) under the wait cursor, the face on show keeps moving, Escape or closing the
// window cancels it and leaves that face, and a newer load (typed, browsed, dropped or handed
// over) takes the place of one still under way. A face or model dropped anywhere on the
// window is loaded. Ctrl+O browses, Ctrl+L goes to the location box, Ctrl+Q quits, F1 helps.

#include "LoadWait.h"

#include <QDialog>
#include <QIcon>
#include <QRect>

#include <cstdint>
#include <functional>
#include <string>

class CFaceView;
class CFaceViewHolder;
class CListenMenu;
class QMenu;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

class CPlayerDlg : public QDialog {
public:
    static constexpr int IDD = 102;
    // Slider notification codes that OnHScroll acts on: the thumb released and dragged.
    static constexpr unsigned TB_THUMBPOSITION = 4;
    static constexpr unsigned TB_THUMBTRACK = 5;
    // Activation states passed to OnActivate.
    static constexpr unsigned WA_INACTIVE = 0;
    static constexpr unsigned WA_ACTIVE = 1;

    // What became of a load: accepted, or refused with the loader's reason.
    struct LoadOutcome {
        bool bLoaded = false;
        std::string strReason; // empty when loaded
    };
    // Told the outcome of one load as soon as it is known, before any message about it.
    using LoadDone = std::function<void(const LoadOutcome& outcome)>;

    // Asks for the face file to open; returns the chosen path, empty when cancelled.
    using FileChooser = std::function<QString(QWidget* pParent)>;

    // Makes a face view over the panel's rectangle from the face buffer; returns null when
    // the view ended during its construction.
    using ViewFactory =
        std::function<CFaceView*(CFaceViewHolder& holder, QWidget* pPanel, const QRect& rect,
                                 const std::string& strLocation, const uint8_t* pFaceBuffer)>;

    explicit CPlayerDlg(CFaceViewHolder& holder, QWidget* pParent = nullptr);
    ~CPlayerDlg() override;

    // Initialises the dialog and shows it, modeless, at the top-left corner of the screen.
    void Create();

    // Sets the slider up, allocates the face buffer, notes the panel's client size.
    bool OnInitDialog();

    // Loads what the location box holds; `done`, when given, hears the outcome.
    void OnLoad(const LoadDone& done = {});
    void OnBrowse();
    // Loads the location carried by control 1025, as if typed; `done` as for OnLoad.
    long OnHandOff(const LoadDone& done = {});
    void OnSmall();
    void OnHScroll(unsigned nSBCode, unsigned nPos);
    void OnActivate(unsigned nState, QWidget* pWndOther, bool bMinimized);
    void OnClose();
    void OnHelpButton();

    struct LoadResult {
        enum class End {
            Accepted,   // the face buffer now begins with the face
            Refused,    // `reason` says why, for the user
            Cancelled,  // by the user (Escape)
            Superseded, // a newer load or the window's close took over
        };
        End end = End::Refused;
        std::string reason;
        bool newerVersion = false; // refused as a file from a newer player
    };

    // Reads the location into the face buffer, importing a model first, while the window goes
    // on; the buffer changes only when the face was accepted. The caller shows the messages:
    // "You need upgrade your Mimlet Player to load this file." for a newer file first.
    LoadResult LoadLocation(const std::string& strLocation);

    // True once the dialog was closed: the face buffer is gone and nothing is loaded.
    bool IsClosed() const { return m_bClosed; }

    // The Open dialog; a QFileDialog unless replaced.
    void SetFileChooser(FileChooser chooser) { m_fileChooser = std::move(chooser); }

    static QString DefaultFileChooser(QWidget* pParent);

    // How views are made; CFaceView::Create unless replaced.
    void SetViewFactory(ViewFactory factory) { m_viewFactory = std::move(factory); }

    static CFaceView* DefaultViewFactory(CFaceViewHolder& holder, QWidget* pPanel,
                                         const QRect& rect, const std::string& strLocation,
                                         const uint8_t* pFaceBuffer);

    // The mimlet-face that imports models; found beside the player or on the PATH unless set
    // (an empty path: none).
    void SetModelTool(const QString& strPath) {
        m_strModelTool = strPath;
        m_bModelToolSet = true;
    }

    // Adds a section of another part of the player (the face window's, the camera's) to the
    // panel's context menu, after the "Listen to" entries and the sections added before.
    void AddMenuSection(std::function<void(QMenu*)> addSection);

    // True while a load waits (for a transfer or an import).
    bool IsLoading() const { return m_pWait != nullptr; }

    QSlider* m_slider = nullptr;         // control 1003
    QCheckBox* m_chkSmall = nullptr;     // control 1018
    QLineEdit* m_editLocation = nullptr; // control 1015
    std::string m_strLocation;           // being loaded, or after a load the last good one
    QIcon m_hIcon;                       // icon 128
    uint8_t* m_pFaceBuffer = nullptr;    // kFaceBufferBytes from malloc; null once closed
    std::string m_strLastGood;           // last location loaded successfully
    QRect m_rcPanel;                     // panel's client rectangle at initialisation

protected:
    bool event(QEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void reject() override;
    void dragEnterEvent(QDragEnterEvent* pEvent) override;
    void dragMoveEvent(QDragMoveEvent* pEvent) override;
    void dropEvent(QDropEvent* pEvent) override;

private:
    // Reads a face location on a thread of its own, waiting as a load waits.
    LoadResult ReadFace(const std::string& strSource);
    // Imports the model at strModel into the cache unless it is there; the face's path.
    LoadResult ImportModel(const std::string& strModel, std::string* pFacePath);
    // Runs a load's wait as the current one: a load still under way is superseded by it.
    CLoadWait::End Await(CLoadWait& wait, const std::function<CLoadWait::End()>& run);

    // Deletes the current view and puts a new one over the panel's client area, inset
    // 2 pixels, built from the face buffer.
    void ReplaceView();

    CFaceViewHolder& m_holder;         // holds the current view; not owned here
    QLabel* m_pPanel = nullptr;        // control 1002
    QLabel* m_pHandOff = nullptr;      // control 1025
    QPushButton* m_pDefault = nullptr; // control 1019
    FileChooser m_fileChooser;
    ViewFactory m_viewFactory;
    CLoadWait* m_pWait = nullptr;         // the innermost load under way; not owned
    CListenMenu* m_pListenMenu = nullptr; // the panel's context menu; a child of the dialog
    QString m_strModelTool;               // mimlet-face, when set
    bool m_bModelToolSet = false;
    bool m_bClosed = false;
};
