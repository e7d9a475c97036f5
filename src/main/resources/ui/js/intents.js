// What each data-action of the markup does. `input` holds the element's
// data-key and data-arg, a checkbox's state and the values of its form.

export const INTENTS = {
  screen: (c, i) => c.showScreen(i.arg),
  'open-settings': (c) => c.openSettings(),
  menu: (c, i) => c.toggleMenu(i.key),
  refresh: (c) => c.refresh(),
  'cancel-all': (c) => c.cancelAll(),
  'dismiss-notice': (c) => c.dismissNotice(),
  dismiss: (c, i) => c.dismissPrompt(i.arg),

  primary: (c, i) => c.primary(i.key, i.clicks),
  launch: (c, i) => c.launch(i.key, i.arg),
  install: (c, i) => c.install(i.key, i.arg),
  'install-copy': (c, i) => c.askInstallCopy(i.key, i.arg),
  'install-copy-confirm': (c, i) => c.installCopy(i.key, i.arg),
  'retry-install': (c, i) => c.retryInstall(i.key),
  'dismiss-row-error': (c, i) => c.dismissRowError(i.key),
  'row-details': (c, i) => c.toggleRowDetails(i.key),
  'dismiss-refresh-error': (c) => c.dismissRefreshError(),
  update: (c, i) => c.update(i.key),
  reinstall: (c, i) => c.reinstall(i.key),
  skip: (c, i) => c.skip(i.key),
  rollback: (c, i) => c.askRollback(i.key),
  'rollback-confirm': (c, i) => c.confirmRollback(i.key),
  downgrade: (c, i) => c.downgrade(i.key),
  'tool-settings': (c, i) => c.openToolSettings(i.key),
  rename: (c, i) => c.askRename(i.key),
  'rename-save': (c, i) => c.submitRename(i.key, i.values?.name),
  'move-up': (c, i) => c.move(i.key, -1),
  'move-down': (c, i) => c.move(i.key, 1),
  'vm-options': (c, i) => c.openVmOptions(i.key),
  'show-folder': (c, i) => c.showInFolder(i.key),
  uninstall: (c, i) => c.askUninstall(i.key),
  'uninstall-confirm': (c, i) => c.confirmUninstall(i.key),
  'update-all': (c) => c.updateAll(),
  purge: (c) => c.askPurge(),
  'purge-confirm': (c) => c.confirmPurge(),

  'tool-auto-update': (c, i) => c.setToolAutoUpdate(i.key, i.checked),
  'tool-quality': (c, i) => c.setToolQuality(i.key, i.arg),
  'tool-major-pin': (c, i) => c.toggleMajorVersionPin(i.key),
  'open-item-up': (c, i) => c.moveOpenItem(i.key, i.arg, -1),
  'open-item-down': (c, i) => c.moveOpenItem(i.key, i.arg, 1),
  'ide-save': (c, i) => c.applyIdeSettings(i.key, { xmx: i.values?.xmx ?? '', dataLocation: i.values?.data_location ?? '' }),
  'script-save': (c, i) => c.setShellScriptName(i.key, i.values?.script_name),

  'project-open': (c, i) => c.openProject(i.key, i.arg),
  'project-favorite': (c, i) => c.markProjectFavorite(i.key, !(c.state.model.projects.find((p) => p.key === i.key)?.project?.is_favorite === true)),
  'project-default': (c, i) => c.setProjectDefaultItem(i.key, i.arg),
  'project-clear-default': (c, i) => c.clearProjectDefaultItem(i.key),
  'project-hide': (c, i) => c.markProjectHidden(i.key, true),
  'projects-refresh': (c) => c.refreshProjects(),

  'set-autostart': (c, i) => c.setAutostart(i.checked),
  'set-tools-auto': (c, i) => c.setToolsAutoUpdate(i.checked),
  'set-rollback': (c, i) => c.setRollback(i.checked),
  'set-self-auto': (c, i) => c.setSelfAutoUpdate(i.checked),
  'set-self-level': (c, i) => c.setSelfUpdateLevel(i.value),
  'set-scripts': (c, i) => c.setShellScripts(i.checked, c.state.settings?.shell_scripts?.location),
  'choose-scripts-folder': (c) => c.chooseShellScriptsFolder(),
  'set-statistics': (c, i) => c.setStatistics(i.checked),
  'set-hotkey': (c, i) => c.setHotkey(i.value),
  'choose-location': (c) => c.chooseInstallLocation(),
  'paste-location': (c) => c.pasteInstallLocation(),
  'move-location': (c) => c.moveInstallLocation(),
  'cancel-location': (c) => c.cancelInstallLocation(),
  'retry-location': (c, i) => c.moveInstallLocation(i.arg),
  'proxy-settings': (c) => c.openProxySettings(),
  'proxy-credentials': (c) => c.askProxyCredentials(),
  'proxy-save': (c, i) => c.submitProxyCredentials(i.values?.username ?? '', i.values?.password ?? ''),
  'event-log': (c) => c.openEventLog(),
  'submit-statistics': (c) => c.submitStatistics(),
  'log-file': (c) => c.showLogFile(),
  feedback: (c) => c.sendFeedback(),
  quit: (c) => c.quit(),
  'account-login': (c) => c.login(),
  'account-logout': (c) => c.logout(),
  'account-switch': (c, i) => c.switchAccount(i.arg),
  'update-self': (c) => c.updateSelf(),

  'privacy-accept': (c, i) => c.answerPrivacy(true, i.values?.statistics === true),
  'privacy-decline': (c) => c.answerPrivacy(false, false),
  'privacy-read': (c) => c.readUserAgreement(),
  'privacy-statistics': (c, i) => c.chooseStatistics(i.checked === true),
  'agreement-accept': (c) => c.acceptAgreement(),
  'propose-accept': (c) => c.acceptProposedInstall(),
  'feedback-open': (c) => c.openFeedbackLink(),
};

export function runIntent(controller, action, input = {}) {
  const intent = INTENTS[action];
  if (!intent) return false;
  // A note that something is done stays until the user's next action.
  controller.endNotes();
  intent(controller, input);
  return true;
}
