/*
 * Hands each filter operation straight to one slice held by reference, which must outlive the
 * target; AddFilter passes the filter's ownership on.
 */
#include "viewer/editors/filter_target.h"

#include "viewer/model/slice.h"

void CSliceFilterTarget::AddFilter(std::unique_ptr<CFilterModel> filter) {
  m_slice.AddFilter(std::move(filter), true);
}

void CSliceFilterTarget::UndoLastFilter() { m_slice.UndoLastFilter(); }

bool CSliceFilterTarget::CanUndoLastFilter() const { return m_slice.CanUndoFilter(); }

bool CSliceFilterTarget::HasFilters() const { return m_slice.HasFilters(); }
