throw new Error("head <b>failure</b>");
