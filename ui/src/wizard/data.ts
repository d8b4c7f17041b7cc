// The first-run wizard's fixed content. The texts are the product's own, kept as written.

export interface Step {
  number: number;
  title: string;
}

export const kSteps: Step[] = [
  { number: 1, title: "Getting Started" },
  { number: 2, title: "Add Files" },
  { number: 3, title: "Brower Extensions" },
  { number: 4, title: "Pick Flows" },
];

/** The step a stored value shows: one that names no step shows step 1. */
export function shownStep(stored: number): number {
  return kSteps.some((step) => step.number === stored) ? stored : 1;
}

/** Width of the progress fill, in percent of the track. */
export function progressPercent(step: number): number {
  return ((step - 1) / (kSteps.length - 1)) * 100;
}

export interface DemoDocument {
  title: string;
  picture: string;
  address: string;
}

export const kDemoDocuments: DemoDocument[] = [
  {
    title: "OpenAI vs NYT",
    picture: "/oai.png",
    address: "https://nytco-assets.nytimes.com/2023/12/NYT_Complaint_Dec2023.pdf",
  },
  {
    title: "Ozempic effects",
    picture: "/ozempic.png",
    address: "https://www.accessdata.fda.gov/drugsatfda_docs/label/2017/209637lbl.pdf",
  },
  { title: "Transformers Paper", picture: "/transformers.png", address: "https://arxiv.org/pdf/1706.03762" },
  {
    title: "F1 2023 Rules",
    picture: "/f1.jpg",
    address:
      "https://www.fia.com/sites/default/files/fia_2023_formula_1_technical_regulations_-_issue_1_-_2022-12-07.pdf",
  },
  { title: "Sale", picture: "/sale.png", address: "#" },
];

// Only the types whose text is read (the process's extractors).
export const kFileFilters = [
  { name: "PDF", extensions: ["pdf"] },
  { name: "DOCX", extensions: ["docx"] },
  { name: "MD", extensions: ["md", "markdown"] },
  { name: "EPUB", extensions: ["epub"] },
  { name: "HTML", extensions: ["html", "htm"] },
];

/** The types line under "Add File". */
export const kFileKinds = "* PDF, DOCX, MD, EPUB, HTML";

export const kBrowsers = [
  { name: "Chrome", logo: "/chrome.png" },
  { name: "Firefox", logo: "/firefox.png" },
  { name: "Safari", logo: "/safarai.png" },
  { name: "Edge", logo: "/edge.png" },
];

export interface Flow {
  title: string;
  does: string;
  idealFor: string;
  available: boolean;
}

export const kFlows: Flow[] = [
  {
    title: "Quick Context Retrieval",
    does: "Instantly pulls up the most relevant text snippets based on your query.",
    idealFor: "When you need fast facts or a starting point for deeper research.",
    available: true,
  },
  {
    title: "Enhanced Question & Answer with Re-ranking",
    does: "Searches for information, then prioritizes it by relevance, showing only the most pertinent passages.",
    idealFor: "More detailed inquiries where accuracy is key, but time is still a factor.",
    available: true,
  },
  {
    title: "Precise Question Answering",
    does: "After finding and prioritizing texts, it uses advanced AI to interpret and provide a specific answer or detailed explanation.",
    idealFor: "Complex queries where understanding nuances and details are crucial.",
    available: true,
  },
  {
    title: "Topical Understanding",
    does: "Analyzes extensive content from various sources to identify and summarize key topics and subtopics.",
    idealFor:
      "Comprehensive research projects involving multiple documents or content types, where overarching themes and insights are needed.",
    available: false,
  },
  {
    title: "Document Filling",
    does: "Analyzes existing documents to extract necessary information and automatically fills in new documents based on predefined formats or requirements.",
    idealFor:
      "Situations where accuracy and consistency are critical, such as legal paperwork, business proposals, or any scenario requiring precise data insertion into specific document formats.",
    available: false,
  },
  {
    title: "STORM",
    does: "Assists in writing detailed, well-organized long-form articles from scratch. It begins by researching a topic extensively, engaging in simulated multi-perspective conversations to gather diverse viewpoints, and then curating this information to create a structured outline.",
    idealFor:
      "Writers and researchers who need to create comprehensive, authoritative articles on complex topics, ensuring all relevant perspectives and information are included.",
    available: false,
  },
  {
    title: "RAPTOR",
    does: "Enhances information retrieval by embedding, clustering, and summarizing text chunks recursively, creating a hierarchical tree of summaries. This allows for advanced retrieval across extensive documents at various levels of detail.",
    idealFor:
      "Researchers and professionals needing to navigate and synthesize large volumes of information quickly, particularly useful in fields requiring detailed analysis and synthesis of extensive documentation.",
    available: false,
  },
];

/** The last segment of a path, after the final "/". */
export function lastSegment(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}
