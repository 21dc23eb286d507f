import { describe, expect, it } from "vitest";

import {
  COMPACTOR_WORDING_EN,
  COMPACTOR_WORDING_FR,
  DISCLAIMER_WORDING_EN,
  DISCLAIMER_WORDING_FR,
} from "../popups/wording";
import * as panels from "./wording";

// Every leaf of a record as [dotted key, text].
function leaves(record: object, prefix = ""): [string, string][] {
  return Object.entries(record).flatMap(([key, value]) =>
    typeof value === "object" && value !== null ? leaves(value, `${prefix}${key}.`) : [[`${prefix}${key}`, value as string]],
  );
}

const PAIRS: [string, object, object][] = [
  ["sources", panels.SOURCES_WORDING_FR, panels.SOURCES_WORDING_EN],
  ["filters", panels.FILTERS_WORDING_FR, panels.FILTERS_WORDING_EN],
  ["views", panels.VIEWS_WORDING_FR, panels.VIEWS_WORDING_EN],
  ["settings", panels.SETTINGS_WORDING_FR, panels.SETTINGS_WORDING_EN],
  ["exporters", panels.EXPORTERS_WORDING_FR, panels.EXPORTERS_WORDING_EN],
  ["disclaimer", DISCLAIMER_WORDING_FR, DISCLAIMER_WORDING_EN],
  ["compactor", COMPACTOR_WORDING_FR, COMPACTOR_WORDING_EN],
];

describe("wording records", () => {
  it.each(PAIRS)("%s has the same keys in French and English, every value a text", (_name, fr, en) => {
    expect(leaves(fr).map(([key]) => key)).toEqual(leaves(en).map(([key]) => key));
    for (const [, text] of [...leaves(fr), ...leaves(en)]) expect(typeof text).toBe("string");
  });

  it("uses the typographic apostrophe, and ordinary spaces before French : ? !", () => {
    expect(DISCLAIMER_WORDING_FR.firstSentence.boldPart).toBe("en l\u2019état");
    expect(DISCLAIMER_WORDING_FR.secondSentence.boldPart).toBe("L\u2019auteur");
    expect(DISCLAIMER_WORDING_FR.secondSentence.lastPart).toBe(
      " ne peut être tenu responsable d\u2019aucun dommage lié à son utilisation.",
    );
    expect(DISCLAIMER_WORDING_FR.buttonLabel).toBe("J\u2019ai compris");
    const all = PAIRS.flatMap(([, fr, en]) => [...leaves(fr), ...leaves(en)].map(([, text]) => text));
    for (const text of all) {
      expect(text).not.toMatch(/['\u00a0\u202f]/);
    }
    expect(DISCLAIMER_WORDING_FR.title).toBe("Bienvenue dans Velmor !");
    expect(COMPACTOR_WORDING_FR.initial.selectFileTitle.endsWith(" :")).toBe(true);
    expect(panels.VIEWS_WORDING_FR.subtitle.endsWith(" ?")).toBe(true);
  });

  it("completes both disclaimer sentences", () => {
    const sentence = (s: { firstPart: string; boldPart: string; lastPart: string }) => s.firstPart + s.boldPart + s.lastPart;
    expect(sentence(DISCLAIMER_WORDING_EN.firstSentence)).toBe("Velmor is provided free of charge, as is, without any warranty.");
    expect(sentence(DISCLAIMER_WORDING_EN.secondSentence)).toBe("The author cannot be held liable for any damage arising from its use.");
    expect(sentence(DISCLAIMER_WORDING_FR.firstSentence)).toBe("Velmor est fourni gratuitement, en l\u2019état, sans aucune garantie.");
  });
});
