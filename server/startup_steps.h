// server/startup_steps.h: the one-time set-up of the services the server uses, and the end of the
// request machinery at stop. Called by the main thread and the stopping thread only.
#ifndef KSH_SERVER_STARTUP_STEPS_H
#define KSH_SERVER_STARTUP_STEPS_H

// The health check of the listener, XML service, style sheet holder, catalog, request machinery,
// export request, in that order.
void WSQL_InitializeServices();
// Cancels and waits for the live requests.
void WSQL_TerminateRequests();

#endif
