import "@fontsource-variable/raleway/wght.css";
import "@fontsource-variable/raleway/wght-italic.css";
import "./style.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { shellTransport } from "./transport";
import { WebPageRoot } from "./web_page_root";

// No context menu anywhere on the page.
document.addEventListener("contextmenu", (event) => event.preventDefault());

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <WebPageRoot transport={shellTransport()} />
  </StrictMode>,
);
