// Shared script of the start page and the access-data form.
"use strict";

// Filled in at build time.
const REPORTING_HOST = "@RAVELIN_REPORTING_HOST@";

// The host puts its command bridge on the page before any page script runs. Without it
// (page opened outside the launcher) every call fails, which the steps below handle.
const hostInvoke = window.ravelin?.invoke?.bind(window.ravelin) ??
  (() => Promise.reject("Command bridge not available"));

// `var` so that the link is a property of the page's global object like the functions below.
var reportingLink = null;

document.addEventListener("DOMContentLoaded", loadAccountData);

function buildReportingLink(customer, password) {
  return "https://" + REPORTING_HOST + "/reporting/login" +
    "?anlage=" + encodeURIComponent(customer) +
    "&passwort=" + encodeURIComponent(password);
}

async function loadAccountData() {
  try {
    const answer = await hostInvoke("load_account_data");
    if (!Array.isArray(answer) || typeof answer[0] !== "string" || typeof answer[1] !== "string") {
      throw new TypeError("Unexpected account data");
    }
    reportingLink = buildReportingLink(answer[0], answer[1]);
    // Throws on the form page, which has no opening entry; the catch below copes.
    const entry = document.getElementById("reporting_link");
    entry.classList.remove("disabled");
    entry.removeAttribute("aria-disabled");
  } catch {
    reportingLink = null;
    const entry = document.getElementById("reporting_link");
    entry?.classList.add("disabled");
    // Screen readers announce it as unavailable; it stays focusable, so that Enter still tells why.
    entry?.setAttribute("aria-disabled", "true");
  }
}

function gotoRavelin() {
  if (reportingLink) {
    window.location.href = reportingLink;
  } else {
    window.alert("Es wurden keine Zugangsdaten für Ravelin hinterlegt");
  }
}

function formFields(form) {
  const fields = {};
  for (const element of form.elements) {
    if (!element.name || element instanceof HTMLButtonElement || element instanceof HTMLFieldSetElement) {
      continue;
    }
    fields[element.name] = element.value;
  }
  return fields;
}

async function saveAccountData(event) {
  try {
    const target = event.target;
    const form = target instanceof HTMLFormElement ? target : target.form;
    // Only a rejection by the bridge is worth noting; the answer itself (true/false) is not.
    await hostInvoke("save_account_data", formFields(form));
  } catch (error) {
    console.error(error);
  } finally {
    window.location.href = "/index.html";
  }
}
