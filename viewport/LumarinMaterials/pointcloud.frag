#version 120
uniform int highlighted;
uniform vec4 highlightColour;
void main() {
    gl_FragColor = highlighted != 0 ? mix(gl_Color, highlightColour, 0.5) : gl_Color;
}
