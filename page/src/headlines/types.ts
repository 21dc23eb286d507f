// The headlines view's part of the page state: the content of the main panel {"t": "headlines", "c": ...}, as
// the back end writes it.

export interface HeadlinesWord {
  word: string;
  count: number;
}

export interface HeadlinesItem {
  key: string;
  count: number;
  words: HeadlinesWord[];
}

export interface HeadlinesWebPageState {
  itemsAbove: number;
  itemsBelow: number;
  scrollTopInPx: number | null;
  maxCount: number;
  maxDigitCount: number;
  selectedItem: HeadlinesItem | null;
  firstWords: HeadlinesItem[];
  secondWords: HeadlinesItem[];
  banList: string;
}
