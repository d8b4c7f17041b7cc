export function NotFoundPage() {
  return (
    <div class="not-found">
      <p class="not-found-code">404</p>
      <h1 class="not-found-title">Page not found</h1>
      <p class="not-found-text">Sorry, we couldn’t find the page you’re looking for.</p>
      {/* A plain link: the page loads afresh at "/". */}
      <a href="/" class="not-found-link">
        <span aria-hidden="true">←</span> Back to home
      </a>
    </div>
  );
}
