// The preset browser and the save dialog.
import { orderedValues, valuesText } from "./model.js";
import { presetDisplayName } from "./texts.js";
import { icon } from "./icons.js";
import { storage } from "./storage.js";
import { h } from "./elements.js";
import { bridge, S, t } from "./state.js";
import { el } from "./layout.js";
import { notify } from "./notice.js";
import { loadPreset, queue, sendUi } from "./editing.js";
import { refresh } from "./display.js";
import { presetListsFrom } from "./initialize.js";

export let filter = "all";
export function setFilter(value) {
  filter = value;
}
export function renderPresetList() {
  const query = el.search.value.trim().toLowerCase();
  const list = S.factory.concat(S.user).filter((p) => {
    if (filter === "user" && !p.user) return false;
    if (filter !== "all" && filter !== "user" && String(Math.floor(p.mode / 2)) !== filter) return false;
    if (!query) return true;
    return p.name.toLowerCase().includes(query) || presetDisplayName(p, "en").toLowerCase().includes(query);
  });
  el.presetList.replaceChildren();
  if (!list.length) {
    el.presetList.append(h("li", { class: "empty" }, t("没有匹配的预设")));
    return;
  }
  for (const p of list) {
    const v = p.values;
    const detail = v.mix === 100 ? v.decay.toFixed(2) + " " + t("秒") + " · " + t("纯湿") : v.decay + " " + t("秒") + " · " + t("插入") + " " + v.mix + "%";
    const item = h("li", { role: "option", class: "preset-row", "data-id": p.id, "aria-selected": String(p.id === S.presetId) }, h("span", { class: "check" }, p.id === S.presetId ? icon("check") : null), h("span", { class: "name" }, presetDisplayName(p, S.language)), h("span", { class: "detail" }, detail));
    item.addEventListener("click", () => {
      loadPreset(p);
      el.presetsDialog.close();
    });
    el.presetList.append(item);
  }
}

// ---- saving ----
export async function submitSave(event) {
  event.preventDefault();
  const name = el.saveName.value.trim();
  if (!name) {
    el.saveName.focus();
    return;
  }
  el.saveError.textContent = "";
  if (S.native) {
    await queue.drained();
    try {
      const answer = await bridge.call("savePreset", { name });
      presetListsFrom(answer && answer.presets);
      S.presetId = String(answer.id);
      S.presetName = String(answer.name);
      S.presetValues = valuesText(S.values);
      el.saveDialog.close();
      refresh();
      sendUi();
      notify("预设已保存");
    } catch (e) {
      el.saveError.textContent = e.message;
    }
    return;
  }
  try {
    if (S.user.length >= 100) throw new Error("我的预设已达到 100 个");
    const record = { id: crypto.randomUUID ? crypto.randomUUID() : String(Date.now()) + Math.random(), name, mode: S.mode, values: orderedValues(S.values), user: true };
    const list = S.user.concat([record]);
    if (!storage.set("tovel-studio-presets", JSON.stringify(list))) throw new Error("保存失败");
    S.user = list;
    S.presetId = record.id;
    S.presetName = record.name;
    S.presetValues = valuesText(S.values);
    el.saveDialog.close();
    refresh();
    notify("已保存到此浏览器的我的预设");
  } catch (e) {
    el.saveError.textContent = t(e && e.message ? e.message : "保存失败");
  }
}
