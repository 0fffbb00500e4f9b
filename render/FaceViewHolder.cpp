#include "FaceViewHolder.h"

#include "FaceView.h"

#include <algorithm>

void CFaceViewHolder::Clear() {
    if (CFaceView* pView = m_rpView) {
        // Forgotten first: the view's handlers may look at the holder while it goes. A view
        // that must wait for a handler of its own draws no target meanwhile.
        m_rpView = nullptr;
        for (CFaceTarget* pTarget : m_targets)
            pView->DetachTarget(*pTarget);
        CFaceView::Delete(pView);
    }
}

void CFaceViewHolder::Store(CFaceView* pView) {
    if (pView == nullptr || pView == m_rpView)
        return;
    if (m_rpView != nullptr) {
        CFaceView::Delete(pView);
        return;
    }
    m_rpView = pView;
    // A view whose set-up ran during its construction is ready already.
    AttachTargets();
}

void CFaceViewHolder::Forget(const CFaceView* pView) {
    if (m_rpView == pView)
        m_rpView = nullptr;
}

void CFaceViewHolder::ObjectsFreed() {
    if (m_rpView != nullptr && m_rpView->Core().FirstPaintPending())
        m_rpView->update();
}

void CFaceViewHolder::ViewReady(const CFaceView* pView) {
    if (pView != m_rpView)
        return;
    AttachTargets();
    if (m_readyHandler)
        m_readyHandler();
}

void CFaceViewHolder::AddTarget(CFaceTarget* pTarget) {
    if (pTarget == nullptr ||
        std::find(m_targets.begin(), m_targets.end(), pTarget) != m_targets.end())
        return;
    m_targets.push_back(pTarget);
    RefreshTarget(pTarget);
}

void CFaceViewHolder::RemoveTarget(CFaceTarget* pTarget) {
    std::erase(m_targets, pTarget);
    if (m_rpView != nullptr && pTarget != nullptr)
        m_rpView->DetachTarget(*pTarget);
}

void CFaceViewHolder::RefreshTarget(CFaceTarget* pTarget) {
    if (m_rpView != nullptr && !m_rpView->Core().FirstPaintPending() &&
        std::find(m_targets.begin(), m_targets.end(), pTarget) != m_targets.end())
        m_rpView->AttachTarget(*pTarget);
}

bool CFaceViewHolder::Draws(const CFaceTarget* pTarget) const {
    return m_rpView != nullptr && pTarget != nullptr && m_rpView->Core().HasTarget(*pTarget);
}

void CFaceViewHolder::AttachTargets() {
    for (CFaceTarget* pTarget : m_targets)
        RefreshTarget(pTarget);
}
