// Build options of the page. The page has no build step, so they are the constants of this one module: a
// build that wants other values changes them here and nowhere else.

export const BUILD_OPTIONS = Object.freeze({
  /** The product's home-page address, written into the corpus export; empty when the build has none. */
  homepage: '',
  /** The address the about group's contact link mails to; the link is hidden while it is empty. */
  contactMail: '',
});
