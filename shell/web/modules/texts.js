// A page's text lookup: English keys, Chinese from the page's own table, the tooltips in
// their own language setting.

// ui() gives the page's preferences ({language, tips}); tables holds `zh` (English text ->
// Chinese) and `tips` (key -> [English, Chinese] or {en, zh}), read at each lookup.
export function pageTexts(ui, tables) {
  function lang() { return ui().language === "zh" ? "zh" : "en"; }

  // Chinese where the table has the text, else the English key itself.
  function t(key) { return lang() === "zh" && tables.zh[key] ? tables.zh[key] : key; }

  // "zh" or "en" as chosen; anything else follows the interface.
  function tipLanguage() {
    var tips = ui().tips;
    return tips === "zh" || tips === "en" ? tips : lang();
  }

  // The tip in the tip language, else in English; null when the key has none.
  function tip(key) {
    var entry = tables.tips[key];
    if (!entry) return null;
    var pair = Array.isArray(entry) ? { en: entry[0], zh: entry[1] } : entry;
    return pair[tipLanguage()] || pair.en || null;
  }

  return { lang: lang, t: t, tipLanguage: tipLanguage, tip: tip };
}
