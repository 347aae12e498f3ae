"""axe-core (from the npm tree) run inside the page the session shows."""
import os

# WCAG 2.1 levels A and AA, and axe's best practices (landmarks, headings and the like).
RULE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"]


def source(config):
    path = config["axe_js"]
    if not os.path.isfile(path):
        raise FileNotFoundError(f"{path} is missing: run npm ci (scripts/install-deps.sh)")
    with open(path, encoding="utf-8") as f:
        return f.read()


def violations(session, axe_source):
    """[(rule id, impact, [CSS targets of the failing nodes])] for the page as it is now."""
    # A script element runs the library in the page's own global scope, as a page script would.
    session.execute("if (!window.axe) { const s = document.createElement('script'); s.textContent = arguments[0];"
                    " document.head.appendChild(s); s.remove(); }", axe_source)
    result = session.execute_async(
        "const done = arguments[arguments.length - 1];"
        "axe.run(document, {runOnly: {type: 'tag', values: arguments[0]}, resultTypes: ['violations']})"
        "  .then(r => done(r.violations.map(v => [v.id, v.impact, v.nodes.map(n => n.target.join(' '))])),"
        "        e => done([['axe failed', String(e), []]]));", RULE_TAGS, timeout=120)
    return [tuple(v) for v in result]


def describe(found):
    return "; ".join(f"{rule} ({impact}): {', '.join(targets)}" for rule, impact, targets in found) or "none"
