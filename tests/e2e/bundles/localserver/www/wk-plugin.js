// The application's page plug-in: what the native side calls after a "stopScroll" message.
window.QuessaStopScroll = { fire: function () { console.log('E2E stop scroll fired'); } };
