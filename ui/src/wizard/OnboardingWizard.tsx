// The first-run wizard: shown on every path, without the icon bar, until its last step sets the
// stored step to 0.
import type { JSX } from "preact";
import { onboarding, useStored } from "../storage";
import { kSteps, progressPercent, shownStep } from "./data";
import { AddFiles, BrowserExtensions, GettingStarted, PickFlows } from "./steps";

function Footer({ current, onStep }: { current: number; onStep: (step: number) => void }) {
  const title = kSteps.find((step) => step.number === current)!.title;
  return (
    <footer class="wizard-footer">
      <h2 class="sr-only">Status</h2>
      <p class="footer-title">{title}</p>
      <div class="progress-track" aria-hidden="true">
        <div class="progress-fill" style={{ width: `${progressPercent(current)}%` }} />
      </div>
      <div class="footer-steps">
        {kSteps.map((step) => (
          <button
            type="button"
            class={`footer-step${step.number <= current ? " footer-step-done" : ""}`}
            aria-current={step.number === current ? "step" : undefined}
            onClick={() => onStep(step.number)}
          >
            {step.title}
          </button>
        ))}
      </div>
    </footer>
  );
}

export function OnboardingWizard() {
  const stored = useStored(onboarding);
  const current = shownStep(stored);
  const go = (step: number) => onboarding.set(step);
  // A later step's title leaves the step as it is. A stored value that names no step is no
  // step to be ahead of: every title then leads to its step.
  const named = current === stored;
  const jump = (step: number) => {
    if (!named || step <= current) go(step);
  };
  const screens: Record<number, JSX.Element> = {
    1: <GettingStarted onNext={() => go(2)} />,
    2: <AddFiles onNext={() => go(3)} />,
    3: <BrowserExtensions onNext={() => go(4)} />,
    4: <PickFlows onNext={() => go(0)} />,
  };
  return (
    <div class="wizard">
      <div class="wizard-body">{screens[current]}</div>
      <Footer current={current} onStep={jump} />
    </div>
  );
}
