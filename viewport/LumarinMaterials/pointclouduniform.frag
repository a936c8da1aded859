#version 120
uniform vec4 uniformColour;
uniform int highlighted;
uniform vec4 highlightColour;
void main() {
    gl_FragColor = highlighted != 0 ? mix(uniformColour, highlightColour, 0.5) : uniformColour;
}
