#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qc/check/CheckResult.h"

// The items of one check, as its rules judge them. A rule adds its items when
// the check begins and sets their state and figure as the evidence comes.
// A failed item stays failed with the figure of its failure: later evidence
// never clears a fault. Any other state may change while the check runs (a
// figure taken over the whole check may come back into range).
//
// Not thread-safe: it belongs to its check.
class CheckSheet {
 public:
  // An item appeared (stateChanged true) or its state or figure changed.
  using Changed = std::function<void(const CheckItem& item, bool stateChanged)>;

  void setChanged(Changed changed) { m_changed = std::move(changed); }

  // A new pending item; returns its index.
  int Add(std::string name);
  void Set(int index, ItemState state, std::string figure);
  void SetFigure(int index, std::string figure);

  const CheckItem& item(int index) const { return m_items[static_cast<std::size_t>(index)]; }
  ItemState state(int index) const { return item(index).state; }
  const std::vector<CheckItem>& items() const { return m_items; }
  int count(ItemState state) const;
  void Clear() { m_items.clear(); }

 private:
  std::vector<CheckItem> m_items;
  Changed m_changed;
};
