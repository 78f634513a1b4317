(() => {
  // Native login program: tells whether the seller-center login form is ready for the runner's
  // click. The browser bridge fills the e-mail and password fields and makes them read-only; this
  // program only tests that they are filled. It reports structural booleans only: no field value,
  // no page text and no attribute value ever leaves the page. It reads no locator and has no
  // placeholder; it marks the login button with data-vantorra-login="current" when the form is
  // ready and never throws.
  const ORIGIN = "https://seller-br.tiktok.com";
  const LOGIN_PATH = "/account/login";
  const MARKER = "data-vantorra-login";
  const MARKER_SELECTOR = "[data-vantorra-login=\"current\"]";
  const BUTTON_TEXT = "Fazer login";
  const TEXT_WINDOW = 50000;
  const CHALLENGE_ELEMENTS =
    "iframe[src*=\"captcha\"],[class*=\"captcha\"],[id*=\"captcha\"]," +
    "input[autocomplete=\"one-time-code\"],input[name*=\"otp\" i],input[name*=\"verification\" i]";
  // Asks for a code: "insira"/"digite" [o] "codigo" (with an acute o), "verification code", or
  // the Chinese for verification code.
  const CODE_PHRASE = /(?:insira|digite)\s(?:o\s)?c\u00f3digo|verification code|\u9a8c\u8bc1\u7801/;
  const FORBIDDEN_PHRASES = [
    "access denied",
    "unusual activity",
    "acesso negado",
    "atividade incomum",
    "\u8d26\u53f7\u5f02\u5e38",
    "\u8bbf\u95ee\u53d7\u9650",
  ];

  const all = (selector) => {
    try {
      return Array.from(document.querySelectorAll(selector));
    } catch (e) {
      return [];
    }
  };

  const visible = (el) => {
    try {
      if (!el || el.getClientRects().length === 0) return false;
      const style = window.getComputedStyle(el);
      return style.visibility !== "hidden" && style.display !== "none";
    } catch (e) {
      return false;
    }
  };

  const visibleAll = (selector) => all(selector).filter(visible);

  const collapse = (text) => String(text || "").normalize("NFKC").replace(/\s+/g, " ").trim();

  // Rendered text, or the text content when nothing is rendered; NFKC, white space collapsed.
  const displayText = (el) => {
    try {
      let text = typeof el.innerText === "string" ? el.innerText : "";
      if (text === "") text = el.textContent || "";
      return collapse(text);
    } catch (e) {
      return "";
    }
  };

  // The first `count` characters (code points) of `text`.
  const firstChars = (text, count) => {
    if (text.length <= count) return text;
    let at = 0;
    for (let n = 0; n < count && at < text.length; n++) {
      at += text.codePointAt(at) > 0xffff ? 2 : 1;
    }
    return text.slice(0, at);
  };

  const pageText = () => {
    try {
      const root = document.body || document.documentElement;
      if (!root) return "";
      const text = typeof root.innerText === "string" ? root.innerText : root.textContent;
      return String(text || "");
    } catch (e) {
      return "";
    }
  };

  const classifyChallenge = () => {
    if (visibleAll(CHALLENGE_ELEMENTS).length > 0) return "challenge_unknown";
    const text = firstChars(pageText(), TEXT_WINDOW).toLowerCase();
    if (CODE_PHRASE.test(text)) return "challenge_unknown";
    if (FORBIDDEN_PHRASES.some((phrase) => text.includes(phrase))) return "platform_forbidden";
    return "";
  };

  const routeVerified = () => {
    try {
      return (
        window.location.origin === ORIGIN &&
        window.location.pathname.replace(/\/+$/, "") === LOGIN_PATH
      );
    } catch (e) {
      return false;
    }
  };

  // Both fields present once and visible, read-only and filled. Only the lengths of the values
  // are looked at.
  const credentialsReady = () => {
    const emails = visibleAll("input[type=\"email\"][name=\"email\"]");
    const passwords = visibleAll("input[type=\"password\"][name=\"password\"]");
    const anyPasswords = visibleAll("input[type=\"password\"]");
    if (emails.length !== 1 || passwords.length !== 1 || anyPasswords.length !== 1) return false;
    return [emails[0], passwords[0]].every(
      (input) => input.readOnly === true && String(input.value || "").length > 0,
    );
  };

  // Its display text, or its aria-label when it renders no text; compared without lower-casing.
  const buttonLabel = (el) => {
    const text = displayText(el);
    if (text !== "") return text;
    return collapse(el.getAttribute("aria-label"));
  };

  const enabled = (el) => {
    try {
      if (el.hasAttribute("disabled") || el.matches(":disabled")) return false;
      const aria = String(el.getAttribute("aria-disabled") || "").trim().toLowerCase();
      return aria !== "true";
    } catch (e) {
      return false;
    }
  };

  // The one visible login button, or null when there is none or more than one.
  const loginButton = () => {
    const buttons = visibleAll("button,[role=\"button\"]").filter(
      (el) => buttonLabel(el) === BUTTON_TEXT,
    );
    if (buttons.length !== 1 || !enabled(buttons[0])) return null;
    return buttons[0];
  };

  const clearMarkers = () => {
    for (const el of all("[" + MARKER + "]")) el.removeAttribute(MARKER);
  };

  const observe = (challenge, route, credentials, button) => {
    const ready = route && credentials && button !== null && challenge === "";
    clearMarkers();
    if (ready) button.setAttribute(MARKER, "current");
    let url = "";
    try {
      url = String(window.location.href);
    } catch (e) {
      url = "";
    }
    return {
      url: url,
      challenge: challenge,
      found: ready,
      count: 0,
      page_kind: route ? "native_login" : "",
      records: [],
      selector: ready ? MARKER_SELECTOR : "",
      summary: JSON.stringify({
        inspection: "tiktok-orders.v3-login",
        route_verified: route,
        credentials_ready: credentials,
        button_ready: button !== null,
        challenge: challenge,
      }),
    };
  };

  try {
    return observe(classifyChallenge(), routeVerified(), credentialsReady(), loginButton());
  } catch (e) {
    // Nothing proven: not ready, and no marker left behind.
    try {
      clearMarkers();
    } catch (e2) {}
    return {
      url: "",
      challenge: "",
      found: false,
      count: 0,
      page_kind: "",
      records: [],
      selector: "",
      summary: JSON.stringify({
        inspection: "tiktok-orders.v3-login",
        route_verified: false,
        credentials_ready: false,
        button_ready: false,
        challenge: "",
      }),
    };
  }
})()
