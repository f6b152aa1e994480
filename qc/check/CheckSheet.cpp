/*
 * Stores check items in a list and tells one optional callback what changed. Rules address an item
 * by the index Add returned, and later writes all pass through Set. It ignores bad indexes and
 * writes that would alter nothing.
 */
#include "qc/check/CheckSheet.h"

#include <algorithm>

int CheckSheet::Add(std::string name) {
  m_items.push_back(CheckItem{std::move(name), ItemState::Pending, {}});
  if (m_changed) {
    m_changed(m_items.back(), true);
  }
  return static_cast<int>(m_items.size()) - 1;
}

void CheckSheet::Set(int index, ItemState state, std::string figure) {
  if (index < 0 || static_cast<std::size_t>(index) >= m_items.size()) {
    return;
  }
  CheckItem& item = m_items[static_cast<std::size_t>(index)];
  if (item.state == ItemState::Fail) {
    return;
  }
  const bool stateChanged = item.state != state;
  if (!stateChanged && item.figure == figure) {
    return;
  }
  item.state = state;
  item.figure = std::move(figure);
  if (m_changed) {
    m_changed(item, stateChanged);
  }
}

void CheckSheet::SetFigure(int index, std::string figure) {
  if (index >= 0 && static_cast<std::size_t>(index) < m_items.size()) {
    // The current state goes back in unchanged, so Set's guard also keeps a failed item's figure
    // from being replaced.
    Set(index, m_items[static_cast<std::size_t>(index)].state, std::move(figure));
  }
}

int CheckSheet::count(ItemState state) const {
  return static_cast<int>(
      std::count_if(m_items.begin(), m_items.end(), [state](const CheckItem& item) { return item.state == state; }));
}
