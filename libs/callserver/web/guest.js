placeholder guest.js
