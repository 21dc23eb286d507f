// For the tests (jsdom draws nothing): a canvas whose text measure gives 8 px a character in every font.
HTMLCanvasElement.prototype.getContext = function () {
  return { font: "", measureText: (text: string) => ({ width: 8 * text.length }) };
} as unknown as typeof HTMLCanvasElement.prototype.getContext;
