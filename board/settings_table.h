#pragma once

// The board's thirteen settings, one row each: what tarvek-cli calls it, how the window labels
// and holds it, its values and start-up value, and its field in the configuration string. The
// window's layout repeats these facts; a test compares the created window with this table.

#include "rules/config_string.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace board {

using configstring::BoardSettings;

// How the window holds a setting, and so what its value is.
enum class ControlKind {
    Text,     // an edit whose text is the value (call sign, DTMF password)
    Number,   // an edit of digits whose text the board reads as a number (beep tolerance)
    Stepped,  // an up-down control shown in a read-only edit; brought into range when built
    List,     // a choose-only list; the value is the item's index
    Flag,     // a check box
};

struct Setting {
    const char *key;           // tarvek-cli's name, and the JSON key
    const char *caption;       // as the window labels it (UTF-8)
    const char *control;       // the window's control holding the value
    const char *captionLabel;  // the window's control showing the caption; null: the control's own
    const char *edit;          // the edit the user sees the value in; null: none
    ControlKind kind;
    int minimum;  // Stepped: the range; List: 0 to the last item
    int maximum;
    const char *const *items;  // List: the items by index (UTF-8)
    const char *start;         // at start-up: the text, position or index, or "1"/"0" for a flag
    int typingMaxLength;       // what the edit takes from the user; 0: no limit
    bool digitsOnly;
    int BoardSettings::*number = nullptr;        // Stepped, List
    std::string BoardSettings::*text = nullptr;  // Text, Number
    bool BoardSettings::*flag = nullptr;         // Flag
};

inline constexpr const char *kBeepItems[] = {
    "Sem Beep", "Beep 1",  "Beep 2",  "Beep 3",  "Beep 4",  "Beep 5",  "Beep 6",
    "Beep 7",   "Beep 8",  "Beep 9",  "Beep 10", "Beep 11", "Beep 12", "Beep 13",
    "Beep 14",  "Beep 15", "Beep 16", "Beep 17", "Beep 18", "Beep 19", "Beep 20",
};
inline constexpr const char *kCorRxItems[] = {"LOW (0) quando ativo (padrão)",
                                              "HIGH (1) quando ativo", "VOX - Detecção de Áudio"};
inline constexpr const char *kCorLinkItems[] = {"LOW (0) quando ativo (padrão)",
                                                "HIGH (1) quando ativo", "DESATIVADO"};

namespace detail {

constexpr Setting text(const char *key, const char *caption, const char *control,
                       const char *captionLabel, const char *start, int maxLength, bool digitsOnly,
                       std::string BoardSettings::*member)
{
    return {key,     caption, control, captionLabel, control,   ControlKind::Text,
            0,       0,       nullptr, start,        maxLength, digitsOnly,
            nullptr, member,  nullptr};
}
constexpr Setting number(const char *key, const char *caption, const char *control,
                         const char *captionLabel, const char *start, int maxLength,
                         std::string BoardSettings::*member)
{
    return {key,     caption, control, captionLabel, control,   ControlKind::Number,
            0,       0,       nullptr, start,        maxLength, true,
            nullptr, member,  nullptr};
}
constexpr Setting stepped(const char *key, const char *caption, const char *control,
                          const char *captionLabel, const char *edit, int minimum, int maximum,
                          const char *start, int maxLength, bool digitsOnly,
                          int BoardSettings::*member)
{
    return {key,     caption, control, captionLabel, edit,      ControlKind::Stepped,
            minimum, maximum, nullptr, start,        maxLength, digitsOnly,
            member,  nullptr, nullptr};
}
template <std::size_t N>
constexpr Setting list(const char *key, const char *caption, const char *control,
                       const char *captionLabel, const char *const (&items)[N], const char *start,
                       int BoardSettings::*member)
{
    return {key,   caption, control, captionLabel, nullptr, ControlKind::List, 0,      int(N) - 1,
            items, start,   0,       false,        member,  nullptr,           nullptr};
}
constexpr Setting flag(const char *key, const char *caption, const char *control, const char *start,
                       bool BoardSettings::*member)
{
    return {key,     caption, control, nullptr, nullptr, ControlKind::Flag, 0,     1,
            nullptr, start,   0,       false,   nullptr, nullptr,           member};
}

}  // namespace detail

// In the configuration string's order: row i is field i of configstring::kFields.
// One setting a line, as the table reads.
// clang-format off
inline constexpr Setting kSettings[] = {
    detail::text("call_sign", "Indicativo", "edtIndicativo", "edtIndicativoLabel", "N0CALL", 10, false, &BoardSettings::callSign),
    detail::stepped("beacon_interval", "Intervalo mins", "UpDown1", "edtBeaconIntervaloLabel", "edtBeaconIntervalo", 3, 30, "10", 0, false, &BoardSettings::beaconInterval),
    detail::list("beep", "Beep Cortesia", "beep", "GroupBox2", kBeepItems, "1", &BoardSettings::beep),
    detail::list("cor_rx", "COR do Rádio RX da Repetidora", "cmbCOSRX", "Label2", kCorRxItems, "0", &BoardSettings::cosRx),
    detail::list("cor_link", "COR do Rádio LINK", "cmbCOSLINK", "Label3", kCorLinkItems, "0", &BoardSettings::cosLink),
    detail::stepped("max_tx", "Tempo MAX de TX", "UpDown2", "Label4", "edtTempoMaxTX", 1, 9, "3", 2, true, &BoardSettings::maxTx),
    detail::number("beep_tolerance", "Tolerância p/ Beep (ms)", "edtTolerancia", "Label6", "500", 4, &BoardSettings::tolerance),
    detail::stepped("cooler", "Cooler", "UpDown4", "Label9", "edtCooler", 0, 999, "30", 3, true, &BoardSettings::cooler),
    detail::text("dtmf_password", "Senha Controle Remoto", "senha", "Label14", "6831", 4, true, &BoardSettings::password),
    detail::flag("beep_on_link", "Beep e CW no Link", "beepnolink", "0", &BoardSettings::beepOnLink),
    detail::flag("rotating_beep", "Beep Rotativo", "beepRotativo", "0", &BoardSettings::rotatingBeep),
    detail::flag("repeater_disabled", "Repetidor Desabilitado", "desabilitado", "0", &BoardSettings::repeaterDisabled),
    detail::flag("beacon_on", "Ativar Beacon", "chkBeacon", "1", &BoardSettings::beaconOn),
};
// clang-format on
static_assert(std::size(kSettings) == std::size(configstring::kFields),
              "one setting for each field of the configuration string");

namespace detail {

// Row i holds the member that field i carries, in a control of the field's kind.
constexpr bool settingsCarryTheirFields()
{
    using configstring::FieldKind;
    for (std::size_t i = 0; i < std::size(kSettings); ++i) {
        const Setting &s = kSettings[i];
        const configstring::FieldLayout &f = configstring::kFields[i];
        if (s.number != f.number || s.text != f.text || s.flag != f.flag)
            return false;
        bool fits = false;
        switch (s.kind) {
        case ControlKind::Text:
            fits = f.kind == FieldKind::CallSign || f.kind == FieldKind::Text;
            break;
        case ControlKind::Number:
            fits = f.kind == FieldKind::NumberText;
            break;
        case ControlKind::Stepped:
        case ControlKind::List:
            fits = f.kind == FieldKind::Number;
            break;
        case ControlKind::Flag:
            fits = f.kind == FieldKind::Flag;
            break;
        }
        if (!fits)
            return false;
    }
    return true;
}

}  // namespace detail

static_assert(detail::settingsCarryTheirFields(),
              "board::kSettings: row i must hold the member that field i of "
              "configstring::kFields carries, in a control of that field's kind");

// The row of a key; null for a key no setting has.
const Setting *settingForKey(std::string_view key);

}  // namespace board
