import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { StartPage, type StartState } from "../../components/layout/StartPage";
import { startConsole } from "./consoleStart";
import "../../styles/console.css";
import "../../styles/fonts.css";
import { initTexts } from "./texts";

// Texts before anything is drawn: the start-up surface shows Chinese until the preferences load.
initTexts();

function Console() {
  const [state, setState] = useState<StartState>({ phase: "starting" });
  useEffect(() => {
    let live = true;
    void startConsole().then((next) => {
      if (live) setState(next);
    });
    return () => {
      live = false;
    };
  }, []);
  return <StartPage state={state} />;
}

const root = document.getElementById("root");
if (root) createRoot(root).render(<StrictMode><Console /></StrictMode>);
