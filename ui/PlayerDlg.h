#pragma once
// The player's main window: a modeless dialog with the display panel over which the face
// view is placed, the location box with Browse, the Audio Level slider, the Small check
// box, Help, two logos and two hidden controls (the default button that makes Enter load,
// the static that carries a handed-over location).
//
// The dialog owns the face buffer; the view it puts up is owned by its holder (over the
// application's m_pView): the dialog deletes and replaces it through the holder.

#include <QDialog>
#include <QIcon>
#include <QRect>

#include <cstdint>
#include <functional>
#include <string>

class CFaceView;
class CFaceViewHolder;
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

    // Reads the location into the face buffer: true when it was accepted. `done`, when given,
    // hears the outcome first; then a file from a newer player shows "You need upgrade your
    // Mimlet Player to load this file.".
    bool LoadLocation(const std::string& strLocation, const LoadDone& done = {});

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

private:
    // Deletes the current view and puts a new one over the panel's client area, inset
    // 2 pixels, built from the face buffer.
    void ReplaceView();

    CFaceViewHolder& m_holder;         // holds the current view; not owned here
    QLabel* m_pPanel = nullptr;        // control 1002
    QLabel* m_pHandOff = nullptr;      // control 1025
    QPushButton* m_pDefault = nullptr; // control 1019
    FileChooser m_fileChooser;
    ViewFactory m_viewFactory;
    bool m_bClosed = false;
};
