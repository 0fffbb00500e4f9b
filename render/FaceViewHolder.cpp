#include "FaceViewHolder.h"

#include "FaceView.h"

void CFaceViewHolder::Clear() {
    if (CFaceView* pView = m_rpView) {
        // Forgotten first: the view's handlers may look at the holder while it goes.
        m_rpView = nullptr;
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
    if (pView == m_rpView && m_readyHandler)
        m_readyHandler();
}
