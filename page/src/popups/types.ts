// The compactor pop-up's part of the page state: the content of the pop-up {"t": "exportersPstCompressor",
// "c": ...}, as the back end writes it.

export interface CompactorPst {
  pstUuid: string;
  fileName: string;
}

export type CompactorState =
  | { t: "initial"; c: { psts: CompactorPst[]; shouldDeleteRedMessages: boolean } }
  | { t: "loading"; c: { total: number; done: number } }
  | { t: "error"; c: { error: unknown } }
  | { t: "success"; c?: unknown };
