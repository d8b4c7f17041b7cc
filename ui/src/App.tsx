// The root: the first-run wizard on every path until it is finished, then the routes.
import { AppLayout } from "./AppLayout";
import { ChatPage } from "./pages/ChatPage";
import { DocumentsPage } from "./pages/DocumentsPage";
import { NotFoundPage } from "./pages/NotFoundPage";
import { SettingsPage } from "./pages/SettingsPage";
import { usePath } from "./router";
import { onboarding, useStored } from "./storage";
import { OnboardingWizard } from "./wizard/OnboardingWizard";

function routed(path: string) {
  switch (path) {
    case "/":
      return <ChatPage />;
    case "/documents":
      return <DocumentsPage />;
    case "/settings":
      return <SettingsPage />;
    default:
      return <NotFoundPage />;
  }
}

export function App() {
  const step = useStored(onboarding);
  const path = usePath();
  if (step !== 0) return <OnboardingWizard />;
  return <AppLayout>{routed(path)}</AppLayout>;
}
