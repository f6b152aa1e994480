/*
 * Judges express keys from successive bit masks of the keys held down. Begin adds one item per
 * key, and OnEvent compares each mask with the previous one to find lone presses and their
 * releases. Finish turns the lone presses and companions gathered so far into failure figures for
 * items still pending.
 */
#include "qc/check/ExpressKeysRule.h"

#include <bit>
#include <string>

#include "qc/check/CheckSheet.h"

namespace {

std::string KeyList(uint64_t keys) {
  std::string list;
  for (int i = 0; i < 64; ++i) {
    if ((keys & (uint64_t{1} << i)) != 0) {
      list += (list.empty() ? "" : ", ") + std::to_string(i + 1);
    }
  }
  return list;
}

}  // namespace

void ExpressKeysRule::Begin(CheckSheet& sheet) {
  m_sheet = &sheet;
  m_with.assign(static_cast<std::size_t>(m_keyCount), 0);
  for (int key = 1; key <= m_keyCount; ++key) {
    const int index = sheet.Add("express key " + std::to_string(key));
    // Items are added in a row, so key i + 1 sits at m_first + i in the sheet.
    if (key == 1) m_first = index;
  }
}

void ExpressKeysRule::OnEvent(const CheckEvent& event) {
  if (event.kind != CheckEvent::Kind::Keys) {
    return;
  }
  const uint64_t keys = event.keys;
  // Released: a key that was down alone and is up now.
  const uint64_t released = m_aloneDown & ~keys;
  for (int i = 0; i < m_keyCount; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    if ((released & bit) != 0 && (m_passed & bit) == 0) {
      m_passed |= bit;
      m_sheet->Set(m_first + i, ItemState::Pass, "pressed and released");
    }
  }
  m_aloneDown &= keys;
  if (std::popcount(keys) == 1) {
    // A key left over from a chord is not a lone press: masks 11 then 10 give 10 & ~11 = 0, so key
    // 2 must come up and be pressed again.
    m_aloneDown |= keys & ~m_down;  // pressed now, by itself
    for (int i = 0; i < m_keyCount; ++i) {
      const uint64_t bit = uint64_t{1} << i;
      if ((keys & bit) != 0 && (m_passed & bit) == 0 && (m_down & bit) == 0) {
        m_sheet->SetFigure(m_first + i, "pressed, not yet released");
      }
    }
  } else if (keys != 0) {
    for (int i = 0; i < m_keyCount; ++i) {
      const uint64_t bit = uint64_t{1} << i;
      if ((keys & bit) != 0) {
        m_with[static_cast<std::size_t>(i)] |= keys & ~bit;
      }
    }
  }
  m_down = keys;
}

void ExpressKeysRule::Finish() {
  for (int i = 0; i < m_keyCount; ++i) {
    const int index = m_first + i;
    if (m_sheet->state(index) != ItemState::Pending) {
      continue;
    }
    const uint64_t bit = uint64_t{1} << i;
    std::string figure;
    // Comes before the companion test, since a key pressed alone and still held may have been
    // joined by others later.
    if ((m_aloneDown & bit) != 0) {
      figure = "never released";
    } else if (m_with[static_cast<std::size_t>(i)] != 0) {
      figure = "never pressed alone (down with key " + KeyList(m_with[static_cast<std::size_t>(i)]) + ")";
      if ((m_down & bit) != 0) figure += ", never released";
    } else {
      figure = "never pressed";
    }
    m_sheet->Set(index, ItemState::Fail, std::move(figure));
  }
}
