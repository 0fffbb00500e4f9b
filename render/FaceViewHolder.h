#pragma once
// The holder of the current face view: the one place that writes the application's view
// pointer (CPlayerApp::m_pView). The main dialog replaces the view through it, the
// application deletes it at exit through it, and a view that ends itself is forgotten
// through it.

#include <functional>
#include <utility>

class CFaceView;

class CFaceViewHolder {
public:
    // rpView is the pointer this holder writes; it must outlive the holder.
    explicit CFaceViewHolder(CFaceView*& rpView) : m_rpView(rpView) {}
    CFaceViewHolder(const CFaceViewHolder&) = delete;
    CFaceViewHolder& operator=(const CFaceViewHolder&) = delete;

    CFaceView* View() const { return m_rpView; }

    // Forgets the current view at once and deletes it (later, if one of its handlers runs).
    void Clear();
    // Keeps a view that has just been constructed. A newer view stored while it was being
    // built (a hand-off during one of its construction's messages) stays, and pView, made
    // from an older face, is deleted.
    void Store(CFaceView* pView);
    // A view that ended itself: forgotten if it is the current one.
    void Forget(const CFaceView* pView);
    // A view released the process-wide 3D objects: the current view, if its set-up was
    // waiting for them, runs it on its next paint, asked for now.
    void ObjectsFreed();
    // A view finished its set-up: if it is the current one, the ready handler runs, so that
    // its first frame need not wait for the idle loop's next look.
    void ViewReady(const CFaceView* pView);
    void SetReadyHandler(std::function<void()> handler) { m_readyHandler = std::move(handler); }

private:
    CFaceView*& m_rpView; // the current view, owned; null when no face is shown
    std::function<void()> m_readyHandler;
};
