#pragma once
// The holder of the current face view: the one place that writes the application's view
// pointer (CPlayerApp::m_pView). The main dialog replaces the view through it, the
// application deletes it at exit through it, and a view that ends itself is forgotten
// through it.
//
// It also keeps the other targets the face is drawn for (the face window): each is attached
// to the current view once that view has set up, so a load, a hand-off or Small shows the new
// face there too, and the targets never notice a view going.

#include <functional>
#include <utility>
#include <vector>

class CFaceView;
class CFaceTarget;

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

    // Draws the current face, and every later one, for pTarget too, from now until
    // RemoveTarget; the target must stay until then.
    void AddTarget(CFaceTarget* pTarget);
    void RemoveTarget(CFaceTarget* pTarget);
    // The target's size or background changed: its picture is remade and drawn at once.
    void RefreshTarget(CFaceTarget* pTarget);
    // True when the current view draws pTarget (a face is shown there).
    bool Draws(const CFaceTarget* pTarget) const;

private:
    // Attaches every target to the current view, when it has set up.
    void AttachTargets();

    CFaceView*& m_rpView; // the current view, owned; null when no face is shown
    std::function<void()> m_readyHandler;
    std::vector<CFaceTarget*> m_targets; // not owned
};
